// Bytes as Base64 text: how request bodies cross the bridge (a third of the size of a number array,
// and one string for the shell to decode).

type WithToBase64 = Uint8Array & { toBase64?: () => string };

// Large enough to amortise the calls, small enough for the argument limit of fromCharCode.
const CHUNK = 0x8000;

export function bytesToBase64(bytes: Uint8Array): string {
  const native = (bytes as WithToBase64).toBase64;
  if (typeof native === "function") return native.call(bytes);
  let binary = "";
  for (let i = 0; i < bytes.length; i += CHUNK) {
    binary += String.fromCharCode.apply(null, bytes.subarray(i, i + CHUNK) as unknown as number[]);
  }
  return btoa(binary);
}
