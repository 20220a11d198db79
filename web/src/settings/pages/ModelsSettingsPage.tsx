// AI Models & Keys: the models in use, the local runtime, providers and model presets.
import { ChevronDown, Plus } from "lucide-react";
import { useEffect, useState } from "react";
import { Button, cn } from "../../ui";
import { useSettingsStore } from "../store";
import { DeleteConfirmation } from "../components/DeleteConfirmation";
import { HeaderActionButton, useSettingsHeader } from "../components/SettingsHeader";
import { AdvancedModelSettings } from "./AdvancedModelSettings";
import { ActiveModels, ModelChoiceSection } from "./ModelChoice";
import { PresetDialog } from "./PresetDialog";
import { ProviderDialog } from "./ProviderDialog";
import { useLocalModels } from "./useLocalModels";
import { usePresetDialog } from "./usePresetDialog";
import { useProviderDialog } from "./useProviderDialog";

const actions = useSettingsStore.getState;

export function ModelsSettingsPage() {
  const providers = useSettingsStore((state) => state.providers);
  const presets = useSettingsStore((state) => state.presets);
  const polisherId = useSettingsStore((state) => state.activePolisherPresetId);
  const margletId = useSettingsStore((state) => state.activeMargletPresetId);
  const { setHeaderActions } = useSettingsHeader();
  const providerDialog = useProviderDialog();
  const presetDialog = usePresetDialog();
  const local = useLocalModels();
  const [advancedOpen, setAdvancedOpen] = useState(false);

  const { openFor: openProvider } = providerDialog;
  const { openFor: openPreset } = presetDialog;
  const noProviders = providers.length === 0;
  useEffect(() => {
    setHeaderActions(
      <>
        <HeaderActionButton
          icon={<Plus aria-hidden />}
          label="Add Provider"
          onClick={() => openProvider(null)}
        />
        <HeaderActionButton
          icon={<Plus aria-hidden />}
          label="Add Model"
          disabled={noProviders}
          onClick={() => openPreset(null)}
        />
      </>,
    );
  }, [setHeaderActions, noProviders, openProvider, openPreset]);
  useEffect(() => () => setHeaderActions(null), [setHeaderActions]);

  return (
    <div className="flex flex-col gap-6">
      <ActiveModels
        presets={presets}
        providers={providers}
        polisherId={polisherId}
        margletId={margletId}
      />
      <ModelChoiceSection
        presets={presets}
        polisherId={polisherId}
        margletId={margletId}
        onShowAdvanced={() => setAdvancedOpen(true)}
      />

      <div>
        <Button
          variant="ghost"
          className="-ml-3"
          aria-expanded={advancedOpen}
          onClick={() => setAdvancedOpen((open) => !open)}
        >
          Advanced settings
          <ChevronDown
            className={cn("transition-transform", advancedOpen && "rotate-180")}
            aria-hidden
          />
        </Button>
      </div>

      {advancedOpen ? (
        <AdvancedModelSettings
          local={local}
          providers={providers}
          presets={presets}
          providerActions={{ edit: providerDialog.openFor, askDelete: providerDialog.askDelete }}
          presetActions={{ edit: presetDialog.openFor, askDelete: presetDialog.askDelete }}
        />
      ) : null}

      <ProviderDialog
        open={providerDialog.open}
        onOpenChange={providerDialog.setOpen}
        editing={providerDialog.editing !== null}
        form={providerDialog.form}
        onFormChange={providerDialog.setForm}
        testStatus={providerDialog.testStatus}
        testMessage={providerDialog.testMessage}
        // The result of the test, failure included, shows in the dialog.
        onTest={() => void providerDialog.test()}
        saveFailure={providerDialog.saveFailure}
        // A failed save stays in the open dialog with its reason.
        onSave={() => void providerDialog.save()}
      />
      <PresetDialog
        open={presetDialog.open}
        onOpenChange={presetDialog.setOpen}
        editing={presetDialog.editing !== null}
        form={presetDialog.form}
        onFormChange={presetDialog.setForm}
        onProviderChange={presetDialog.chooseProvider}
        providers={providers}
        models={presetDialog.models}
        loadingModels={presetDialog.loadingModels}
        saveFailure={presetDialog.saveFailure}
        // A failed save stays in the open dialog with its reason.
        onSave={() => void presetDialog.save()}
      />
      <DeleteConfirmation
        {...providerDialog.deletion((id) => actions().deleteProvider(id))}
        description="This action cannot be undone. This will permanently delete this provider."
        failureLog="Failed to delete provider:"
        failureFallback="Failed to delete provider"
      />
      <DeleteConfirmation
        {...presetDialog.deletion((id) => actions().deletePreset(id))}
        description="This action cannot be undone. This will permanently delete this preset."
        failureLog="Failed to delete preset:"
        failureFallback="Failed to delete preset"
      />
    </div>
  );
}
