export { MargletsPanel, formatElapsed, type MargletsPanelProps } from "./MargletsPanel";
export {
  useMargletsStore,
  INTERRUPTED_MESSAGE,
  type Marglet,
  type MargletStatus,
  type MargletsState,
} from "./store";
export { useMargletGeneration, COPIED_MS, type MargletGeneration } from "./useMargletGeneration";
