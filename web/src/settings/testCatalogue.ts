// Test builds only: the catalogue override of the run, read by the program from its environment at start.
import { invoke } from "../bridge";
import { applyCatalogueOverride } from "./catalogues";

export async function loadTestCatalogueOverride(): Promise<void> {
  try {
    applyCatalogueOverride(await invoke("test_catalogue_override"));
  } catch (error) {
    console.error("Failed to apply the test catalogue override:", error);
  }
}
