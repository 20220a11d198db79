// Which model polishes transcripts and which writes notes: the cards of the models in use and the
// "AI Model" section that chooses them, one model for both tasks or one for each.
import { Bot } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { Label, Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from "../../ui";
import { useSettingsStore } from "../store";
import type { AiPreset, AiProvider } from "../types";
import { SettingsEmptyState, SettingsGrid, SettingsSection } from "../components/SettingsSection";
import { ActiveModelCard } from "./ActiveModelCard";
import { SwitchRow } from "./GeneralSettingsPage";

const actions = useSettingsStore.getState;
// The store has logged a failed write, put the old value back and told the user.
const reportedByStore = () => {};

export function ActiveModels({
  presets,
  providers,
  polisherId,
  margletId,
}: {
  presets: readonly AiPreset[];
  providers: readonly AiProvider[];
  polisherId: string;
  margletId: string;
}) {
  const withProvider = (id: string) => {
    const preset = presets.find((item) => item.id === id);
    const provider = preset && providers.find((item) => item.id === preset.providerId);
    return preset && provider ? { preset, provider } : null;
  };
  const polisher = withProvider(polisherId);
  const marglet = withProvider(margletId);
  if (polisherId === margletId && polisher) {
    return <ActiveModelCard key={polisher.preset.id} {...polisher} />;
  }
  if (!polisher && !marglet) return null;
  return (
    <SettingsGrid>
      {polisher ? (
        <ActiveModelCard
          key={`polisher-${polisher.preset.id}`}
          {...polisher}
          label="Transcript polishing"
        />
      ) : null}
      {marglet ? (
        <ActiveModelCard
          key={`marglet-${marglet.preset.id}`}
          {...marglet}
          label="Note generation"
        />
      ) : null}
    </SettingsGrid>
  );
}

function PresetSelect({
  id,
  value,
  onChange,
  presets,
  placeholder,
}: {
  id: string;
  value: string;
  onChange(id: string): void;
  presets: readonly AiPreset[];
  placeholder: string;
}) {
  return (
    <Select value={value} onValueChange={onChange}>
      <SelectTrigger id={id}>
        <SelectValue placeholder={placeholder} />
      </SelectTrigger>
      <SelectContent>
        {presets.map((preset) => (
          <SelectItem key={preset.id} value={preset.id}>
            {preset.name}
          </SelectItem>
        ))}
      </SelectContent>
    </Select>
  );
}

/** One choice per task, side by side. */
function SeparateModels({
  presets,
  polisherId,
  margletId,
}: {
  presets: readonly AiPreset[];
  polisherId: string;
  margletId: string;
}) {
  return (
    <SettingsGrid>
      <div className="grid grid-cols-1 content-start gap-2">
        <Label htmlFor="polisher-preset">Transcript polishing</Label>
        <PresetSelect
          id="polisher-preset"
          value={polisherId}
          onChange={(id) => void actions().setActivePolisherPresetId(id).catch(reportedByStore)}
          presets={presets}
          placeholder="Select model"
        />
        <p className="text-xs text-muted-foreground">Cleans up and formats raw transcripts.</p>
      </div>
      <div className="grid grid-cols-1 content-start gap-2">
        <Label htmlFor="marglet-preset">Note generation</Label>
        <PresetSelect
          id="marglet-preset"
          value={margletId}
          onChange={(id) => void actions().setActiveMargletPresetId(id).catch(reportedByStore)}
          presets={presets}
          placeholder="Select model"
        />
        <p className="text-xs text-muted-foreground">Generates your structured session notes.</p>
      </div>
    </SettingsGrid>
  );
}

/** The switch between one model for both tasks and one for each, following the loaded settings. */
function useSeparateModels(polisherId: string, margletId: string) {
  const isInitialized = useSettingsStore((state) => state.isInitialized);
  const [separate, setSeparate] = useState(() => polisherId !== margletId);

  // A page opened before the settings were loaded takes its switch from the loaded ids.
  const sawInitialized = useRef(isInitialized);
  useEffect(() => {
    if (isInitialized && !sawInitialized.current) {
      sawInitialized.current = true;
      const state = useSettingsStore.getState();
      setSeparate(state.activePolisherPresetId !== state.activeMargletPresetId);
    }
  }, [isInitialized]);

  const toggle = (on: boolean) => {
    setSeparate(on);
    const polisher = actions().activePolisherPresetId;
    if (!on && polisher) void actions().setActiveMargletPresetId(polisher).catch(reportedByStore);
  };
  return [separate, toggle] as const;
}

export function ModelChoiceSection({
  presets,
  polisherId,
  margletId,
  onShowAdvanced,
}: {
  presets: readonly AiPreset[];
  polisherId: string;
  margletId: string;
  onShowAdvanced(): void;
}) {
  const [separate, toggleSeparate] = useSeparateModels(polisherId, margletId);

  const chooseCommonPreset = (id: string) => {
    void Promise.all([
      actions().setActivePolisherPresetId(id),
      actions().setActiveMargletPresetId(id),
    ]).catch(reportedByStore);
  };

  return (
    <SettingsSection
      title="AI Model"
      description="Choose which model Marglets should use for transcript polishing and note generation."
    >
      {presets.length === 0 ? (
        <SettingsEmptyState
          icon={Bot}
          title="No AI model set up yet"
          description="Download Marglets Local AI or connect a provider under Advanced settings to choose a model."
          actionLabel="Show advanced settings"
          onAction={onShowAdvanced}
        />
      ) : separate ? (
        <SeparateModels presets={presets} polisherId={polisherId} margletId={margletId} />
      ) : (
        <div className="grid grid-cols-1 gap-2">
          <Label htmlFor="common-preset">Which model should Marglets use?</Label>
          <PresetSelect
            id="common-preset"
            value={polisherId === margletId ? polisherId : ""}
            onChange={chooseCommonPreset}
            presets={presets}
            placeholder="Select a model"
          />
          <p className="text-xs text-muted-foreground">
            Used to clean up transcripts and generate your notes.
          </p>
        </div>
      )}
      {presets.length > 0 ? (
        <SwitchRow
          id="separate-models-toggle"
          label="Use different models for each task"
          text="Pick separate models for transcript polishing and note generation."
          checked={separate}
          onCheckedChange={toggleSeparate}
        />
      ) : null}
    </SettingsSection>
  );
}
