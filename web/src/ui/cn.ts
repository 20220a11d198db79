import { clsx, type ClassValue } from "clsx";
import { twMerge } from "tailwind-merge";

/** Joins class names; of two utilities that set the same property the later wins, so callers override. */
export function cn(...inputs: ClassValue[]): string {
  return twMerge(clsx(inputs));
}
