// The microphone new recordings use.
import { Mic } from "lucide-react";
import { useEffect, useState } from "react";
import { Label, Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from "../../ui";
import { useSettingsStore } from "../store";
import { SettingsSection } from "../components/SettingsSection";
import { deviceLabel } from "./audioModels";

const actions = useSettingsStore.getState;
// The store has logged a failed write, put the old value back and told the user.
const reportedByStore = () => {};

/** The audio inputs, with their labels readable once access was asked for; none on failure. */
async function listAudioInputs(): Promise<MediaDeviceInfo[]> {
  const stream = await navigator.mediaDevices.getUserMedia({ audio: true });
  try {
    const devices = await navigator.mediaDevices.enumerateDevices();
    return devices.filter((device) => device.kind === "audioinput");
  } finally {
    for (const track of stream.getTracks()) track.stop();
  }
}

export function InputDeviceSection() {
  const microphoneId = useSettingsStore((state) => state.audioConfig.microphoneId);
  const [devices, setDevices] = useState<MediaDeviceInfo[]>([]);

  useEffect(() => {
    let mounted = true;
    listAudioInputs().then(
      (inputs) => mounted && setDevices(inputs),
      (error: unknown) => console.error("Failed to list audio devices:", error),
    );
    return () => {
      mounted = false;
    };
  }, []);

  return (
    <SettingsSection
      title="Input Device"
      description="Choose which microphone Marglets should use for new recordings."
    >
      <div className="flex items-center gap-3">
        <div className="flex size-9 shrink-0 items-center justify-center rounded-md bg-muted text-muted-foreground">
          <Mic className="size-4" aria-hidden />
        </div>
        <div>
          <p className="text-sm font-medium">Microphone</p>
          {microphoneId && microphoneId !== "default" ? (
            <p className="flex items-center gap-1.5 text-xs text-muted-foreground">
              <span className="size-2 rounded-full bg-green-500" aria-hidden />
              Active
            </p>
          ) : null}
        </div>
      </div>
      <div className="grid grid-cols-1 gap-2">
        <Label htmlFor="microphone">Device</Label>
        <Select
          value={microphoneId}
          onValueChange={(id) =>
            void actions()
              .setAudioConfig({ ...actions().audioConfig, microphoneId: id })
              .catch(reportedByStore)
          }
        >
          <SelectTrigger id="microphone">
            <SelectValue placeholder="Select microphone" />
          </SelectTrigger>
          <SelectContent>
            <SelectItem value="default">Default System Microphone</SelectItem>
            {devices
              .filter((device) => device.deviceId && device.deviceId !== "default")
              .map((device) => (
                <SelectItem key={device.deviceId} value={device.deviceId}>
                  {deviceLabel(device)}
                </SelectItem>
              ))}
          </SelectContent>
        </Select>
      </div>
    </SettingsSection>
  );
}
