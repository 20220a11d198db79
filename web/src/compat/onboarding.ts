import { localSetupManager, STATUS_CHANGED, type LocalSetupStatus } from "../setup";
import type { LayerCallback } from "../bridge/events";

export const ONBOARDING_STATUS_CHANNEL = "onboarding:status";

const statusSubscriptions = new Map<LayerCallback<LocalSetupStatus>, () => void>();

export function createOnboardingApi() {
  return {
    getLocalSetupStatus: async (): Promise<LocalSetupStatus> => {
      await localSetupManager.initialize();
      return localSetupManager.getStatus();
    },
    startLocalSetup: (model?: string) => localSetupManager.startLocalSetup(model),
    retryLocalSetup: (model?: string) => localSetupManager.retryLocalSetup(model),
    cancelLocalSetup: () => localSetupManager.cancel(),
    onStatus: (callback: LayerCallback<LocalSetupStatus>): void => {
      // A second registration would leave a subscription nobody can remove.
      if (statusSubscriptions.has(callback)) return;
      const wrapper = () =>
        callback({ channel: ONBOARDING_STATUS_CHANNEL }, localSetupManager.getStatus());
      localSetupManager.on(STATUS_CHANGED, wrapper);
      statusSubscriptions.set(callback, () => localSetupManager.off(STATUS_CHANGED, wrapper));
    },
    offStatus: (callback: LayerCallback<LocalSetupStatus>): void => {
      statusSubscriptions.get(callback)?.();
      statusSubscriptions.delete(callback);
    },
  };
}

export type OnboardingApi = ReturnType<typeof createOnboardingApi>;
