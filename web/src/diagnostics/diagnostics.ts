// The diagnostics report and the feedback mail: what the installation looks like, never a key.
import { supportEmail } from "../../../config/marglets.conf.json";
import { invoke } from "../bridge";
import {
  API_KEY_MASK,
  SETTINGS_KEYS,
  SettingsService,
  type AiProvider,
  type AudioModel,
  type AudioProvider,
} from "../settings";
import { appUpdates, type UpdateState } from "../updater";
import { getAppVersion } from "../updater/facility";

/** The desktop shell's web engine, named in the "Shell:" line. */
export const SHELL_NAME = "WebKitGTK";

export const SUPPORT_EMAIL: string = supportEmail;

export interface CloudProviderRecord {
  name: string;
  type: string;
  baseURL?: string;
  modelId?: string;
  hasRedactedApiKey: boolean;
}

export interface DiagnosticsRecord {
  appVersion: string;
  shell: string;
  platform: string;
  arch: string;
  freeRamGB: number;
  hasWhisperModel: boolean;
  cloudProviders: CloudProviderRecord[];
  updateState: UpdateState;
}

const CLOUD_AI_TYPES: ReadonlySet<string> = new Set(["openai_compat", "openrouter"]);
const CLOUD_AUDIO_TYPE = "openai_api";

/** A base URL as the report prints it: without user, password, query or fragment, which can carry keys. */
export function displayBaseUrl(raw: string): string {
  const beforeQuery = raw.split(/[?#]/, 1)[0] ?? "";
  const scheme = /^[a-z][a-z0-9+.-]*:\/\//i.exec(beforeQuery)?.[0] ?? "";
  let rest = beforeQuery.slice(scheme.length);
  const slash = rest.indexOf("/");
  const at = (slash === -1 ? rest : rest.slice(0, slash)).lastIndexOf("@");
  if (at !== -1) rest = rest.slice(at + 1);
  return scheme + rest;
}

function platformName(name: string): string {
  if (name === "macos") return "darwin";
  if (name === "windows") return "win32";
  return name;
}

function cloudProvider(
  provider: Pick<AiProvider | AudioProvider, "name" | "type" | "baseURL" | "apiKey">,
  modelId?: string,
): CloudProviderRecord {
  const baseURL = provider.baseURL ? displayBaseUrl(provider.baseURL) : "";
  return {
    name: provider.name,
    type: provider.type,
    ...(baseURL ? { baseURL } : {}),
    ...(modelId ? { modelId } : {}),
    // Only whether a key is stored enters the record; the key itself never does.
    hasRedactedApiKey: Boolean(provider.apiKey),
  };
}

/** A fresh record; any failing step fails it as a whole. */
export async function collectDiagnostics(): Promise<DiagnosticsRecord> {
  const [
    aiProviders,
    audioProviders,
    audioModels,
    hasWhisperModel,
    appVersion,
    platform,
    arch,
    freeGb,
  ] = await Promise.all([
    SettingsService.get<AiProvider[]>(SETTINGS_KEYS.AI_PROVIDERS),
    SettingsService.get<AudioProvider[]>(SETTINGS_KEYS.AUDIO_PROVIDERS),
    SettingsService.get<AudioModel[]>(SETTINGS_KEYS.AUDIO_MODELS),
    invoke("models_has_any_whisper"),
    getAppVersion(),
    invoke("plugin:os|platform"),
    invoke("plugin:os|arch"),
    invoke("system_get_free_memory_gb"),
  ]);

  const models = audioModels ?? [];
  const cloudProviders = [
    ...(aiProviders ?? []).filter((p) => CLOUD_AI_TYPES.has(p.type)).map((p) => cloudProvider(p)),
    ...(audioProviders ?? [])
      .filter((p) => p.type === CLOUD_AUDIO_TYPE)
      .map((p) => cloudProvider(p, models.find((m) => m.providerId === p.id)?.modelId)),
  ];
  return {
    appVersion,
    shell: SHELL_NAME,
    platform: platformName(platform),
    arch,
    freeRamGB: Math.round(freeGb * 10) / 10,
    hasWhisperModel: Boolean(hasWhisperModel),
    cloudProviders,
    updateState: appUpdates.getState(),
  };
}

const orUnknown = (value: string | null | undefined) => (value ? value : "unknown");

function providerLine(p: CloudProviderRecord): string {
  const parts = [`type=${p.type}`];
  if (p.baseURL) parts.push(`baseURL=${p.baseURL}`);
  if (p.modelId) parts.push(`model=${p.modelId}`);
  parts.push(`apiKey=${p.hasRedactedApiKey ? API_KEY_MASK : "not set"}`);
  return `${p.name} (${parts.join(", ")})`;
}

function summaryLines(r: DiagnosticsRecord): string[] {
  return [
    `App version: v${r.appVersion}`,
    `Shell: ${r.shell}`,
    `Platform: ${r.platform}/${r.arch}`,
    `Free RAM: ${r.freeRamGB.toFixed(1)} GB`,
    `Whisper model present: ${r.hasWhisperModel ? "yes" : "no"}`,
    `Last update check: ${r.updateState.status}`,
    `Update latest version: ${orUnknown(r.updateState.latestVersion)}`,
    `Update message: ${orUnknown(r.updateState.message)}`,
  ];
}

export function formatDiagnosticsMarkdown(r: DiagnosticsRecord): string {
  const providers = r.cloudProviders.length
    ? r.cloudProviders.map((p) => `- ${providerLine(p)}`)
    : ["- none"];
  return [
    "## Marglets Diagnostics",
    "",
    ...summaryLines(r).map((line) => `- ${line}`),
    "",
    "### Cloud providers",
    ...providers,
  ].join("\n");
}

/** The plain-text body of the feedback mail; mail wants CRLF line ends. */
export function formatMailBody(r: DiagnosticsRecord): string {
  const providers = r.cloudProviders.length ? r.cloudProviders.map(providerLine) : ["none"];
  return [
    "Share your feedback:",
    "",
    "[Please write here]",
    "",
    "",
    "Marglets Diagnostics",
    "-".repeat(21),
    ...summaryLines(r),
    "",
    "Cloud providers",
    "-".repeat(15),
    ...providers,
  ].join("\r\n");
}

export async function getDiagnosticsMarkdown(): Promise<string> {
  return formatDiagnosticsMarkdown(await collectDiagnostics());
}

const mailSubject = (version: string) => `Marglets Feedback (v${version})`;

export async function getBugReportMailto(includeBody = true): Promise<string> {
  const base = (version: string) =>
    `mailto:${SUPPORT_EMAIL}?subject=${encodeURIComponent(mailSubject(version))}`;
  if (!includeBody) return base(await getAppVersion());
  const record = await collectDiagnostics();
  return `${base(record.appVersion)}&body=${encodeURIComponent(formatMailBody(record))}`;
}

export interface FeedbackMailDeps {
  getBugReportMailto?: (includeBody?: boolean) => Promise<string>;
  getDiagnosticsMarkdown?: () => Promise<string>;
  openUrl?: (url: string) => Promise<unknown>;
  writeClipboardText?: (text: string) => Promise<unknown>;
}

/**
 * Opens a feedback mail with the report in its body. When the mail program cannot take that, the report
 * goes to the clipboard and a mail with the subject alone opens. Gives the address that was opened.
 */
export async function sendFeedbackMail({
  getBugReportMailto: mailto = getBugReportMailto,
  getDiagnosticsMarkdown: markdown = getDiagnosticsMarkdown,
  openUrl = () => Promise.reject(new Error("openUrl dependency not configured")),
  writeClipboardText = () =>
    Promise.reject(new Error("writeClipboardText dependency not configured")),
}: FeedbackMailDeps = {}): Promise<string> {
  const full = await mailto(true);
  try {
    await openUrl(full);
    return full;
  } catch {
    const [report, short] = await Promise.all([markdown(), mailto(false)]);
    await writeClipboardText(report);
    await openUrl(short);
    return short;
  }
}
