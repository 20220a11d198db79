// The page's layers, from the bottom: each may import only its own layer and those below it, and no
// file may reach itself again through its imports. `make check-deps` runs this.
// Layers are named by path, not by folder: a feature folder may hold a service and its screens
// (settings, templates, marglets, transcription).
const LAYERS = [
  {
    name: "kit",
    what: "the component kit with the toasts, the bridge to the program, the HTTP client",
    path: ["^src/(ui|bridge|http)/"],
  },
  {
    name: "data",
    what: "schema, migrations, the services over the SQL plugin and the types they store",
    path: ["^src/data/"],
  },
  {
    name: "services",
    what: "settings, ai, transcription, local model server, setup, telemetry, updater, diagnostics, capture, stores",
    path: [
      "^src/(ai|capture|diagnostics|local-llm|setup|telemetry|updater)/",
      "^src/settings/(?!pages/|components/)",
      "^src/transcription/(?!index\\.ts$|use)",
      "^src/templates/store\\.ts$",
      "^src/marglets/store\\.ts$",
    ],
  },
  {
    name: "compat",
    what: "window.electronAPI, a facade over the services",
    path: ["^src/compat/"],
  },
  {
    name: "screens",
    what: "what the user sees; one screen uses another only through that folder's index",
    path: [
      "^src/(editor|empty-state|entries|entry-page|help|inline-recorder|onboarding|takes)/",
      "^src/settings/(pages|components)/",
      "^src/transcription/(index\\.ts$|use)",
      "^src/templates/(?!store\\.ts$)",
      "^src/marglets/(?!store\\.ts$)",
    ],
  },
  {
    name: "app",
    what: "start, shell, routes, menu commands",
    path: ["^src/app/", "^src/main\\.tsx$"],
  },
];

const SCREEN_FOLDERS =
  "^src/(editor|empty-state|entries|entry-page|help|inline-recorder|marglets|onboarding|settings|takes|templates|transcription)/";

const upward = LAYERS.slice(0, -1).map((layer, index) => ({
  name: `${layer.name}-imports-no-higher-layer`,
  comment: `${layer.name} (${layer.what}) may not import ${LAYERS.slice(index + 1)
    .map((higher) => higher.name)
    .join(", ")}`,
  severity: "error",
  from: { path: layer.path },
  to: { path: LAYERS.slice(index + 1).flatMap((higher) => higher.path) },
}));

const unlayered = {
  name: "every-file-has-a-layer",
  comment: "a new folder is given its layer here",
  severity: "error",
  from: {},
  to: {
    path: "^src/",
    pathNot: [...LAYERS.flatMap((layer) => layer.path), "\\.(css|d\\.ts)$"],
  },
};

module.exports = {
  forbidden: [
    {
      name: "no-circular",
      comment: "an import cycle between files",
      severity: "error",
      from: {},
      to: { circular: true },
    },
    ...upward,
    unlayered,
    {
      name: "screen-through-index",
      comment: "a screen uses another screen's folder only through its index",
      severity: "error",
      from: { path: SCREEN_FOLDERS },
      to: {
        path: LAYERS.find((layer) => layer.name === "screens").path,
        pathNot: ["^src/$1/", "/index\\.tsx?$"],
      },
    },
  ],
  options: {
    doNotFollow: { path: "node_modules" },
    // Tests and their support files may reach across the layers to set a scene.
    exclude: { path: "\\.test\\.tsx?$|/testing/|/testing\\.tsx$|\\.cases\\.ts$" },
    tsConfig: { fileName: "tsconfig.json" },
    tsPreCompilationDeps: true,
    reporterOptions: {
      archi: { collapsePattern: "^src/[^/]+/" },
    },
  },
};
