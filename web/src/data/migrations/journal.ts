// The migration journal as the query builder's migration tool writes it; the runner reads only
// each entry's tag and time.
export const MIGRATION_JOURNAL = {
  version: "7",
  dialect: "sqlite",
  entries: [
    {
      idx: 0,
      version: "6",
      when: 1777477490603,
      tag: "0000_young_millenium_guard",
      breakpoints: true,
    },
  ],
} as const;
