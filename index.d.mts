// Types of the full build's ES module entry (index.mjs): the declarations of
// index.d.ts, as named exports and as the default export, for projects
// that resolve `import` through the package's "exports" (node16, bundler).
import * as sorvanti from './index.js';

export * from './index.js';
export default sorvanti;
