// Global Instructions: the prompt of the "clean-up" polishing style, editable and resettable.
import { RotateCcw } from "lucide-react";
import { useEffect, useState } from "react";
import { getPolishingStyle } from "../../ai";
import { Button, Label, Textarea } from "../../ui";
import { useSettingsStore } from "../store";
import { useSettingsHeader } from "../components/SettingsHeader";
import { SettingsSection } from "../components/SettingsSection";

const STYLE_ID = "clean-up";

/** The prompt in force: the stored custom one when not empty, else the style's own. */
export function effectivePolishingPrompt(custom: Readonly<Record<string, string>>): string {
  const stored = custom[STYLE_ID];
  if (typeof stored === "string" && stored !== "") return stored;
  return getPolishingStyle(STYLE_ID)?.systemPrompt ?? "";
}

export function PolishingPromptSettings() {
  const customPrompts = useSettingsStore((state) => state.customPolishingPrompts);
  const { setHeaderActions } = useSettingsHeader();
  const effective = effectivePolishingPrompt(customPrompts);
  const [text, setText] = useState(effective);

  useEffect(() => setText(effectivePolishingPrompt(customPrompts)), [customPrompts]);
  useEffect(() => () => setHeaderActions(null), [setHeaderActions]);

  const stored = customPrompts[STYLE_ID];
  const hasCustom = typeof stored === "string" && stored !== "";

  const reset = () =>
    useSettingsStore
      .getState()
      .resetCustomPolishingPrompt(STYLE_ID)
      .catch((error: unknown) => console.error("Failed to reset prompt:", error));

  const save = () =>
    useSettingsStore
      .getState()
      .setCustomPolishingPrompt(STYLE_ID, text)
      .catch((error: unknown) => console.error("Failed to save global prompt:", error));

  return (
    <SettingsSection
      title="Global Instructions"
      description="Define how Marglets cleans and formats your audio. These rules apply to all new recordings."
      className="max-w-[48rem]"
    >
      <div className="grid grid-cols-1 gap-2">
        <Label htmlFor="global-prompt-editor">System Prompt</Label>
        <Textarea
          id="global-prompt-editor"
          className="min-h-[24rem] resize-y font-mono"
          placeholder="Enter your global system prompt here..."
          value={text}
          onChange={(event) => setText(event.target.value)}
        />
      </div>
      <div className="flex flex-wrap items-center justify-between gap-2">
        <div>
          {hasCustom ? (
            // Never rejects: the store shows a failed write, and it is logged here.
            <Button variant="outline" onClick={() => void reset()}>
              <RotateCcw aria-hidden />
              Reset to Default
            </Button>
          ) : null}
        </div>
        {/* Never rejects, as above. */}
        {text !== effective ? <Button onClick={() => void save()}>Save Changes</Button> : null}
      </div>
    </SettingsSection>
  );
}
