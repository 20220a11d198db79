// Audio & Transcription: the microphone, the active transcription model, transcription providers
// and models, and the built-in speech-model downloads.
import { FileHeadphone, Plus } from "lucide-react";
import { useEffect } from "react";
import { Label, Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from "../../ui";
import { useSettingsStore } from "../store";
import type { AudioModel } from "../types";
import { DeleteConfirmation } from "../components/DeleteConfirmation";
import { HeaderActionButton, useSettingsHeader } from "../components/SettingsHeader";
import { SettingsEmptyState, SettingsSection } from "../components/SettingsSection";
import { AudioModelCard, AudioProviderCard } from "./AudioCards";
import { AudioModelDialog, AudioProviderDialog } from "./AudioDialogs";
import { InputDeviceSection } from "./InputDeviceSection";
import { ItemsSection } from "./ItemsSection";
import { useAudioModelDialog, useAudioProviderDialog } from "./useAudioDialogs";

const actions = useSettingsStore.getState;
// The store has logged a failed write, put the old value back and told the user.
const reportedByStore = () => {};

function ActiveAudioModelSection({
  models,
  activeId,
}: {
  models: readonly AudioModel[];
  activeId: string;
}) {
  return (
    <SettingsSection
      title="Active Configuration"
      description="Select the transcription model used for new recordings."
    >
      <div className="grid grid-cols-1 gap-2">
        <Label htmlFor="active-audio-model">Audio Model</Label>
        <Select
          value={activeId}
          disabled={models.length === 0}
          onValueChange={(id) => void actions().setActiveAudioModelId(id).catch(reportedByStore)}
        >
          <SelectTrigger id="active-audio-model">
            <SelectValue
              placeholder={models.length === 0 ? "No models available" : "Select model"}
            />
          </SelectTrigger>
          <SelectContent>
            {models.map((model) => (
              <SelectItem key={model.id} value={model.id}>
                {model.name}
              </SelectItem>
            ))}
          </SelectContent>
        </Select>
      </div>
    </SettingsSection>
  );
}

export function AudioSettingsPage() {
  const audioProviders = useSettingsStore((state) => state.audioProviders);
  const audioModels = useSettingsStore((state) => state.audioModels);
  const activeAudioModelId = useSettingsStore((state) => state.activeAudioModelId);
  const { setHeaderActions } = useSettingsHeader();
  const providerDialog = useAudioProviderDialog();
  const modelDialog = useAudioModelDialog();

  const { openFor: openProvider } = providerDialog;
  const { openFor: openModel } = modelDialog;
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
          onClick={() => openModel(null)}
        />
      </>,
    );
    return () => setHeaderActions(null);
  }, [setHeaderActions, openProvider, openModel]);

  const providerOf = (id: string) => audioProviders.find((item) => item.id === id);

  return (
    <div className="flex flex-col gap-6">
      <InputDeviceSection />
      <ActiveAudioModelSection models={audioModels} activeId={activeAudioModelId} />

      <ItemsSection
        title="Providers"
        description="Manage transcription providers used for audio processing."
        items={audioProviders}
        card={(provider) => (
          <AudioProviderCard
            key={provider.id}
            provider={provider}
            onEdit={() => openProvider(provider)}
          />
        )}
      />
      <ItemsSection
        title="Models"
        description="Configure the available transcription models."
        items={audioModels}
        empty={
          <SettingsEmptyState
            icon={FileHeadphone}
            title="No models configured"
            description="Add a model to configure a Whisper model for transcription."
            actionLabel="Add Model"
            onAction={() => openModel(null)}
          />
        }
        card={(model) => (
          <AudioModelCard
            key={model.id}
            model={model}
            provider={providerOf(model.providerId)}
            onEdit={() => openModel(model)}
            onDelete={() => modelDialog.askDelete(model)}
          />
        )}
      />

      <AudioProviderDialog
        open={providerDialog.open}
        onOpenChange={providerDialog.setOpen}
        editing={providerDialog.editing !== null}
        form={providerDialog.form}
        onFormChange={providerDialog.setForm}
        saveFailure={providerDialog.saveFailure}
        // A failed save stays in the open dialog with its reason.
        onSave={() => void providerDialog.save()}
      />
      <AudioModelDialog
        open={modelDialog.open}
        onOpenChange={modelDialog.setOpen}
        editing={modelDialog.editing !== null}
        form={modelDialog.form}
        onFormChange={modelDialog.setForm}
        providers={audioProviders}
        tab={modelDialog.tab}
        onTabChange={modelDialog.setTab}
        checking={modelDialog.checking}
        downloaded={modelDialog.downloaded}
        progress={modelDialog.downloads}
        onDownload={modelDialog.download}
        // browse() logs its own failure.
        onBrowse={() => void modelDialog.browse()}
        saveFailure={modelDialog.saveFailure}
        // A failed save stays in the open dialog with its reason.
        onSave={() => void modelDialog.save()}
      />
      <DeleteConfirmation
        {...modelDialog.deletion((id) => actions().deleteAudioModel(id))}
        description="This action cannot be undone. This will permanently delete this model."
        failureLog="Failed to delete audio model:"
        failureFallback="Failed to delete model"
      />
    </div>
  );
}
