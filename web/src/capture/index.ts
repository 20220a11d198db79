export { encodeWav, generateUniqueAudioFilename, makeTakeName } from "./wav";
