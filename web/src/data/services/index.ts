export * from "./audioFiles";
export * from "./entries";
export * from "./marglets";
export * from "./paths";
export * from "./templates";
