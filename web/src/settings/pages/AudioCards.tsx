// The cards of the Audio & Transcription page: a transcription provider and a transcription model.
import { FileHeadphone, Server } from "lucide-react";
import { API_KEY_MASK } from "../services/secrets";
import type { AudioModel, AudioProvider } from "../types";
import { ItemCard } from "../components/ItemCard";
import { audioModelBody, audioProviderTypeLabel, languageText } from "./audioModels";

export function AudioProviderCard({
  provider,
  onEdit,
}: {
  provider: AudioProvider;
  onEdit(): void;
}) {
  return (
    <ItemCard
      testId="audio-provider-card"
      icon={<Server />}
      title={provider.name}
      subtitle={audioProviderTypeLabel(provider.type)}
      editLabel="Edit provider"
      onEdit={onEdit}
    >
      {provider.type === "whisper_local" ? <p>CPU Threads: {provider.threads ?? 4}</p> : null}
      {provider.apiKey ? <p>API Key: {API_KEY_MASK}</p> : null}
      {provider.baseURL ? <p>{provider.baseURL}</p> : null}
    </ItemCard>
  );
}

export function AudioModelCard({
  model,
  provider,
  onEdit,
  onDelete,
}: {
  model: AudioModel;
  provider: AudioProvider | undefined;
  onEdit(): void;
  onDelete(): void;
}) {
  return (
    <ItemCard
      testId="audio-model-card"
      icon={<FileHeadphone />}
      title={model.name}
      subtitle={`${provider?.name ?? "Unknown Provider"} • ${languageText(model.language)}`}
      editLabel="Edit model"
      deleteLabel="Delete model"
      onEdit={onEdit}
      onDelete={onDelete}
    >
      <p className="font-mono">{audioModelBody(model, provider)}</p>
    </ItemCard>
  );
}
