// The page's linter: typescript-eslint with type information, the hooks rules, and two rules of our own
// that keep errors from being dropped without a word of why.
import js from "@eslint/js";
import { defineConfig } from "eslint/config";
import reactHooks from "eslint-plugin-react-hooks";
import tseslint from "typescript-eslint";

const hasCommentInside = (sourceCode, node) => sourceCode.getCommentsInside(node).length > 0;

// `.catch(() => {})` swallows an error as silently as an empty catch block; a comment inside says why.
const noSilentCatch = {
  meta: {
    type: "problem",
    messages: {
      silent:
        "An empty .catch handler drops the error: report it, or say in a comment inside why dropping is right.",
    },
    schema: [],
  },
  create(context) {
    const sourceCode = context.sourceCode;
    return {
      "CallExpression[callee.property.name='catch'] > :matches(ArrowFunctionExpression, FunctionExpression)"(
        fn,
      ) {
        if (fn.body.type !== "BlockStatement" || fn.body.body.length > 0) return;
        if (!hasCommentInside(sourceCode, fn.body))
          context.report({ node: fn, messageId: "silent" });
      },
    };
  },
};

// `void promise` quiets no-floating-promises but still drops a rejection: it needs a comment of why, on its
// line or just above the statement (or attribute) that holds it. `void` of a plain value is left alone.
const voidNeedsReason = {
  meta: {
    type: "problem",
    messages: {
      reason:
        "`void` drops this promise's rejection: handle it (reportError), or say in a comment why dropping is right.",
    },
    schema: [],
  },
  create(context) {
    const sourceCode = context.sourceCode;
    const services = sourceCode.parserServices;
    const checker = services.program.getTypeChecker();
    const isThenable = (node) => {
      const type = checker.getTypeAtLocation(services.esTreeNodeToTSNodeMap.get(node));
      const parts = type.isUnion() ? type.types : [type];
      return parts.some((part) => part.getProperty("then") !== undefined);
    };
    // `p.catch(handler)` and `p.then(onDone, onFailure)` already handle the rejection.
    const isHandled = (node) =>
      node.type === "CallExpression" &&
      node.callee.type === "MemberExpression" &&
      ((node.callee.property.name === "catch" && node.arguments.length >= 1) ||
        (node.callee.property.name === "then" && node.arguments.length >= 2));
    const holders = /Statement$|Declaration$|^JSXAttribute$|^Property$|^PropertyDefinition$/;
    return {
      "UnaryExpression[operator='void']"(node) {
        if (!isThenable(node.argument) || isHandled(node.argument)) return;
        let top = node;
        for (const ancestor of sourceCode.getAncestors(node).reverse()) {
          if (holders.test(ancestor.type)) {
            top = ancestor;
            break;
          }
        }
        const first = top.loc.start.line - 1;
        const last = node.loc.end.line;
        const explained = sourceCode
          .getAllComments()
          .some((comment) => comment.loc.end.line >= first && comment.loc.start.line <= last);
        if (!explained) context.report({ node, messageId: "reason" });
      },
    };
  },
};

const local = { rules: { "no-silent-catch": noSilentCatch, "void-needs-reason": voidNeedsReason } };

export default defineConfig(
  { ignores: ["dist/", "node_modules/"] },
  js.configs.recommended,
  tseslint.configs.recommendedTypeChecked,
  {
    languageOptions: {
      parserOptions: {
        project: ["./tsconfig.json", "./tsconfig.node.json"],
        tsconfigRootDir: import.meta.dirname,
      },
    },
    plugins: { "react-hooks": reactHooks, local },
    linterOptions: { reportUnusedDisableDirectives: "error" },
    rules: {
      "@typescript-eslint/no-floating-promises": [
        "error",
        {
          // Under the HashRouter navigation is synchronous; the promise in its type is the data routers'.
          allowForKnownSafeCalls: [
            { from: "package", name: "NavigateFunction", package: "react-router" },
          ],
        },
      ],
      "@typescript-eslint/no-misused-promises": "error",
      // Props, contexts and stores declare their callbacks with method syntax and none of them reads
      // `this`: the rule would flag every destructured callback.
      "@typescript-eslint/unbound-method": "off",
      // The bridge passes native rejections on as they come (texts that callers match).
      "@typescript-eslint/prefer-promise-reject-errors": ["error", { allowThrowingUnknown: true }],
      "@typescript-eslint/no-unused-vars": [
        "error",
        {
          argsIgnorePattern: "^_",
          varsIgnorePattern: "^_",
          caughtErrorsIgnorePattern: "^_",
          ignoreRestSiblings: true,
        },
      ],
      "no-empty": ["error", { allowEmptyCatch: false }],
      // A timer or handle declared before the callback that clears it, and set after.
      "prefer-const": ["error", { ignoreReadBeforeAssign: true }],
      "local/no-silent-catch": "error",
      "local/void-needs-reason": "error",
      "react-hooks/rules-of-hooks": "error",
      "react-hooks/exhaustive-deps": "error",
    },
  },
  {
    // Tests keep the promise and hooks rules (an unawaited assertion is a real fault) but not the rules
    // that only flag what fakes do on purpose: async mocks without await, untyped mock calls, rejections
    // with plain values, and act() around timers, which runs at once.
    files: ["**/*.test.{ts,tsx}", "src/**/testing/**", "test/**"],
    rules: {
      "@typescript-eslint/require-await": "off",
      "@typescript-eslint/no-unsafe-argument": "off",
      "@typescript-eslint/no-unsafe-assignment": "off",
      "@typescript-eslint/no-unsafe-member-access": "off",
      "@typescript-eslint/no-unsafe-return": "off",
      "@typescript-eslint/only-throw-error": "off",
      "@typescript-eslint/prefer-promise-reject-errors": "off",
      "@typescript-eslint/no-floating-promises": [
        "error",
        {
          allowForKnownSafeCalls: [
            { from: "package", name: "NavigateFunction", package: "react-router" },
            { from: "package", name: "act", package: "@testing-library/react" },
            { from: "package", name: "act", package: "react" },
          ],
        },
      ],
    },
  },
  {
    // The configs and build tools: plain scripts for Node, no type information.
    files: ["**/*.{js,cjs,mjs}"],
    extends: [tseslint.configs.disableTypeChecked],
    languageOptions: {
      globals: {
        console: "readonly",
        process: "readonly",
        module: "writable",
        require: "readonly",
      },
    },
    rules: { "local/void-needs-reason": "off" },
  },
);
