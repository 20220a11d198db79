import { useCallback, useEffect, useRef, useState } from "react";

export const SEARCH_DELAY_MS = 250;

export type SearchSnippets = Record<string, string>;

/**
 * Full-text search of the entries, 250 ms after the last change; answers to older texts are dropped.
 * The text is kept with its results, so a search box shown again starts from the text they answer.
 */
export function useEntrySearch() {
  const [searchSnippets, setSearchSnippets] = useState<SearchSnippets | null>(null);
  const [searchText, setSearchText] = useState("");
  const latestQuery = useRef("");
  const pending = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      clearTimeout(pending.current);
    };
  }, []);

  const onSearchQueryChange = useCallback((text: string) => {
    setSearchText(text);
    const query = text.trim();
    latestQuery.current = query;
    clearTimeout(pending.current);
    if (query === "") {
      setSearchSnippets(null);
      return;
    }
    pending.current = setTimeout(() => {
      window.electronAPI.entries.search(query).then(
        (hits) => {
          if (!mounted.current || latestQuery.current !== query) return;
          const snippets: SearchSnippets = {};
          for (const hit of hits) snippets[hit.entryId] = hit.snippet;
          setSearchSnippets(snippets);
        },
        (error: unknown) => console.error("Failed to search entries:", error),
      );
    }, SEARCH_DELAY_MS);
  }, []);

  return { onSearchQueryChange, searchSnippets, searchText };
}
