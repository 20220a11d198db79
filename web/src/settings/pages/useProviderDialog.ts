// The AI provider dialog: adding or editing a provider, and testing its connection before it is saved.
import { useCallback, useRef, useState } from "react";
import { redactSecrets } from "../services/secrets";
import { useSettingsStore } from "../store";
import type { AiProvider } from "../types";
import type { ConnectionTestStatus } from "./ProviderDialog";
import {
  initialProviderForm,
  providerFormFor,
  providerFromForm,
  type ProviderForm,
} from "./providerForm";
import { useItemDialog } from "./useItemDialog";

const api = () => window.electronAPI;
const actions = useSettingsStore.getState;
const formFor = (provider: AiProvider | null) =>
  provider ? providerFormFor(provider) : initialProviderForm();

export function useProviderDialog() {
  const dialog = useItemDialog<AiProvider, ProviderForm>(formFor);
  const { openFor: openDialog } = dialog;
  const [testStatus, setTestStatus] = useState<ConnectionTestStatus>("idle");
  const [testMessage, setTestMessage] = useState("");
  // A test whose dialog was closed, reopened or saved meanwhile has nothing to show.
  const testRun = useRef(0);

  const openFor = useCallback(
    (provider: AiProvider | null) => {
      testRun.current += 1;
      openDialog(provider);
      setTestStatus("idle");
      setTestMessage("");
    },
    [openDialog],
  );

  const setOpen = (open: boolean) => {
    if (!open) testRun.current += 1;
    dialog.setOpen(open);
  };

  const test = async () => {
    const run = ++testRun.current;
    setTestStatus("testing");
    setTestMessage("");
    const { form, editing } = dialog;
    const config = { ...providerFromForm(form), ...(editing ? { id: editing.id } : {}) };
    const redact = (text: string) => redactSecrets(text, [form, ...actions().providers]);
    try {
      const result = await api().ai.validateProviderConfig(config);
      if (run !== testRun.current) return;
      setTestStatus(result.ok ? "success" : "error");
      setTestMessage(redact(result.message));
    } catch (error) {
      if (run !== testRun.current) return;
      setTestStatus("error");
      setTestMessage(
        redact(
          error instanceof Error && error.message
            ? `Connection failed: ${error.message}`
            : "Connection failed. Please check your configuration.",
        ),
      );
    }
  };

  const save = async () => {
    const saved = await dialog.save(async (form, editing) => {
      const provider = providerFromForm(form);
      if (editing) await actions().updateProvider(editing.id, provider);
      else await actions().addProvider(provider);
    }, "Failed to save provider:");
    if (saved) testRun.current += 1;
  };

  return { ...dialog, openFor, setOpen, testStatus, testMessage, test, save };
}
