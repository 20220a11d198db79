export * from "./classify";
export * from "./downloadProgress";
export * from "./manager";
export * from "./status";
export * from "./warmup";
