export * from "./classify";
export * from "./manager";
export * from "./status";
export * from "./warmup";
