export * from "./errorKind";
export * from "./properties";
export * from "./service";
