// Types of the basic build's ES module entry (basic.mjs): the declarations of
// basic.d.ts, as named exports and as the default export, for projects
// that resolve `import` through the package's "exports" (node16, bundler).
import * as basic from './basic.js';

export * from './basic.js';
export default basic;
