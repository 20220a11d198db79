// The advanced part of the AI Models page: the local runtime, the providers and the model presets.
import { Server, Zap } from "lucide-react";
import type { AiPreset, AiProvider } from "../types";
import { SettingsEmptyState } from "../components/SettingsSection";
import { ItemsSection } from "./ItemsSection";
import { LocalEngineSection } from "./LocalEngineSection";
import { PresetCard, ProviderCard } from "./ProviderCards";
import type { LocalModels } from "./useLocalModels";

interface ItemActions<Item> {
  /** Null: add a new one. */
  edit(item: Item | null): void;
  askDelete(item: Item): void;
}

export function AdvancedModelSettings({
  local,
  providers,
  presets,
  providerActions,
  presetActions,
}: {
  /** Kept by the page, so a download finishing while this part is folded away still counts. */
  local: LocalModels;
  providers: readonly AiProvider[];
  presets: readonly AiPreset[];
  providerActions: ItemActions<AiProvider>;
  presetActions: ItemActions<AiPreset>;
}) {
  const providerName = (id: string) => providers.find((item) => item.id === id)?.name;
  const addProvider = () => providerActions.edit(null);

  return (
    <>
      <LocalEngineSection
        hasLocalProvider={providers.some((item) => item.type === "local_llama")}
        models={local.models}
        progress={local.downloads}
        onSetUp={addProvider}
        onRestart={() => local.serverAction("restart")}
        onStop={() => local.serverAction("stop")}
        onSetActive={local.setActive}
        // remove() reports its own failures.
        onDelete={(file) => void local.remove(file)}
        onDownload={local.download}
      />

      <ItemsSection
        title="Providers"
        description="Manage connected AI providers for local and hosted models."
        items={providers}
        empty={
          <SettingsEmptyState
            icon={Server}
            title="No providers configured"
            description="Add a provider — Ollama for local models, or any OpenAI-compatible API."
            actionLabel="Add Provider"
            onAction={addProvider}
          />
        }
        card={(provider) => (
          <ProviderCard
            key={provider.id}
            provider={provider}
            onEdit={() => providerActions.edit(provider)}
            onDelete={() => providerActions.askDelete(provider)}
          />
        )}
      />

      <ItemsSection
        title="Models"
        description="Create reusable model presets from your configured providers."
        items={presets}
        empty={
          providers.length === 0 ? (
            <SettingsEmptyState
              icon={Zap}
              title="No model presets configured"
              description="Add a provider first so you can create a model preset afterwards."
              actionLabel="Add Provider"
              onAction={addProvider}
            />
          ) : (
            <SettingsEmptyState
              icon={Zap}
              title="No model presets configured"
              description="Add a model preset to pair one of your providers with a concrete model."
              actionLabel="Add Model"
              onAction={() => presetActions.edit(null)}
            />
          )
        }
        card={(preset) => (
          <PresetCard
            key={preset.id}
            preset={preset}
            providerName={providerName(preset.providerId)}
            onEdit={() => presetActions.edit(preset)}
            onDelete={() => presetActions.askDelete(preset)}
          />
        )}
      />
    </>
  );
}
