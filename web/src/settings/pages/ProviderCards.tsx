// The cards of the Providers and Models lists.
import { Server, Zap } from "lucide-react";
import { API_KEY_MASK } from "../services/secrets";
import type { AiPreset, AiProvider } from "../types";
import { ItemCard } from "../components/ItemCard";
import { providerTypeOption } from "./providerForm";

export function ProviderCard({
  provider,
  onEdit,
  onDelete,
}: {
  provider: AiProvider;
  onEdit(): void;
  onDelete(): void;
}) {
  const option = providerTypeOption(provider.type);
  const Icon = option?.icon ?? Server;
  const local = provider.type === "local_llama";
  return (
    <ItemCard
      testId="provider-card"
      icon={<Icon />}
      title={provider.name}
      subtitle={option?.label ?? provider.type}
      editLabel="Edit provider"
      deleteLabel="Delete provider"
      onEdit={onEdit}
      onDelete={onDelete}
    >
      <p>{local ? provider.modelFile || "No model selected" : provider.baseURL}</p>
      {!local && provider.apiKey ? <p>API Key: {API_KEY_MASK}</p> : null}
    </ItemCard>
  );
}

export function PresetCard({
  preset,
  providerName,
  onEdit,
  onDelete,
}: {
  preset: AiPreset;
  providerName: string | undefined;
  onEdit(): void;
  onDelete(): void;
}) {
  return (
    <ItemCard
      testId="preset-card"
      icon={<Zap />}
      title={preset.name}
      subtitle={providerName ?? "Unknown Provider"}
      editLabel="Edit model"
      deleteLabel="Delete model"
      onEdit={onEdit}
      onDelete={onDelete}
    >
      <p className="font-mono">{preset.modelId}</p>
    </ItemCard>
  );
}
