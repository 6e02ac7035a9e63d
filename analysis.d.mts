// Types of the analysis helpers' ES module entry (analysis.mjs): the declarations of
// analysis.d.ts, as named exports and as the default export, for projects
// that resolve `import` through the package's "exports" (node16, bundler).
import * as analysis from './analysis.js';

export * from './analysis.js';
export default analysis;
