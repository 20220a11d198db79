import { expect, it } from "vitest";
import { uniqueColumnNames } from "./fakeNative";

// The same cases as the native plugin's own test of its rule, so the stand-in answers alike.
it.each([
  [
    ["a", "b"],
    ["a", "b"],
  ],
  [
    ["id", "id", "id"],
    ["id", "id:1", "id:2"],
  ],
  [
    ["id", "id", "id:1"],
    ["id", "id:2", "id:1"],
  ],
  [
    ["id:1", "id", "id"],
    ["id:1", "id", "id:2"],
  ],
])("uniqueColumnNames(%j) = %j", (names, keys) => {
  expect(uniqueColumnNames(names)).toEqual(keys);
});
