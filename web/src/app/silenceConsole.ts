// Imported first by the main script: log and info say nothing from the first module on; warnings
// and errors still reach the web view's console.
const quiet = () => {};
console.log = quiet;
console.info = quiet;
