// Test support: the entry-folder commands over real files in the fake native side's folder.
import fs from "node:fs";
import path from "node:path";
import type { FakeNative } from "./fakeNative";

export function installEntryFileCommands(fake: FakeNative): void {
  const entryDir = (entryId: string) => path.join(fake.dir, "entries", entryId);
  fake.commands.set("files_list_entry_wav_files", ({ entryId }) => {
    const dir = entryDir(String(entryId));
    return fs.existsSync(dir) ? fs.readdirSync(dir).filter((n) => n.endsWith(".wav")) : [];
  });
  const into = (copy: boolean) => (args: Record<string, unknown>) => {
    const source = String(copy ? args.sourcePath : args.tempPath);
    const target = path.join(entryDir(String(args.entryId)), String(args.filename));
    fs.mkdirSync(path.dirname(target), { recursive: true });
    if (copy) fs.copyFileSync(source, target);
    else fs.renameSync(source, target);
    return target;
  };
  fake.commands.set("files_move_temp_into_entry", into(false));
  fake.commands.set("files_copy_into_entry", into(true));
  fake.commands.set("files_stat_entry_audio", ({ audioPath }) => {
    const file = path.join(fake.dir, String(audioPath));
    return fs.existsSync(file)
      ? { sizeBytes: fs.statSync(file).size, exists: true }
      : { sizeBytes: 0, exists: false };
  });
}
