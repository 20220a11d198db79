export * from "./types";
export * from "./config";
export * from "./client";
export * from "./connection";
export * from "./service";
