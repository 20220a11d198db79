// Entry texts for the search and list benchmarks: the same made-up words on every run (a seeded
// generator), with "meeting" in every second entry (common), "project"/"projection"/"projector" in
// every fifth (a prefix), and "zanzibar" in one entry of every 10,000 (rare).
export function createCorpus(seed = 42) {
  let state = seed;
  // mulberry32
  const random = () => {
    state = (state + 0x6d2b79f5) | 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  const syllables = [
    "ka",
    "lo",
    "mi",
    "ren",
    "tas",
    "vo",
    "shi",
    "pur",
    "den",
    "gal",
    "ne",
    "bri",
    "tor",
    "ul",
  ];
  const vocabulary = Array.from({ length: 3000 }, () => {
    const n = 2 + Math.floor(random() * 3);
    return Array.from(
      { length: n },
      () => syllables[Math.floor(random() * syllables.length)],
    ).join("");
  });
  const pick = () => vocabulary[Math.floor(random() * vocabulary.length)];

  /** `words` made-up words for entry `index`, with the marked words at their rates. */
  function text(words, index) {
    const out = [];
    for (let i = 0; i < words; i += 1) out.push(pick());
    if (index % 2 === 0) out.splice(Math.floor(random() * words), 0, "meeting");
    if (index % 5 === 0)
      out.splice(
        Math.floor(random() * words),
        0,
        ["project", "projection", "projector"][index % 3],
      );
    if (index % 10_000 === 7)
      out.splice(Math.floor(random() * words), 0, "zanzibar");
    return out.join(" ");
  }
  return { random, text };
}

/** The three searches: a rare word, a common word and a prefix. */
export const SEARCH_WORDS = [
  ["rare", "zanzibar"],
  ["common", "meeting"],
  ["prefix", "proj"],
];

const TOPICS = ["travel", "work", "garden", "music", "books"];

/** The list benchmark's rows, as the baseline page builds them too: title, tags, age in minutes. */
export function listRow(i) {
  return {
    title: `Entry ${i} about ${TOPICS[i % 5]}`,
    tags: [`tag-${i % 20}`, `tag-${(i * 3) % 20}`],
    minutesAgo: i,
  };
}
