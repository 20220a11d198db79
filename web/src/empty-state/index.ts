export { FloatingArt } from "./FloatingArt";
