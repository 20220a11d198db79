export * from "./properties";
export * from "./service";
