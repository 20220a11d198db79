export { nativeFetch, type BodyPart, type FetchHead, type NativeFetchInit } from "./fetch";
