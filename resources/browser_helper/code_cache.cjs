'use strict';
// playwright-core's compiled code, kept from the build.
//
// Loading playwright-core (about 270 files, 3 MB of JavaScript) is most of the
// helper's start, and a third of that is V8 compiling it. The build loads it
// once and keeps V8's code for each file (`node code_cache.cjs <cache file>`);
// the helper then compiles each file with its kept code. A file is compiled
// from its source alone when the cache does not hold the same text (checked
// by its hash, since V8 itself only compares lengths), and V8 rejects code of
// another version or other flags by itself: a missing, stale or foreign cache
// costs time, never behaviour.

const crypto = require('crypto');
const fs = require('fs');
const Module = require('module');
const path = require('path');
const v8 = require('v8');
const vm = require('vm');

// What playwright-core's own dynamic imports need from a script compiled here.
const defaultLoader = vm.constants && vm.constants.USE_MAIN_CONTEXT_DEFAULT_LOADER;

function coreFolder() {
  return path.dirname(require.resolve('playwright-core/package.json'));
}

function hashOf(text) {
  return crypto.createHash('sha1').update(text).digest('base64');
}

// The require function Node gives a module's code.
function requireFor(module) {
  const require = (request) => module.require(request);
  const resolve = (request, options) => Module._resolveFilename(request, module, false, options);
  resolve.paths = (request) => Module._resolveLookupPaths(request, module);
  require.resolve = resolve;
  require.main = process.mainModule;
  require.extensions = Module._extensions;
  require.cache = Module._cache;
  return require;
}

// Compiles the files below `folder` as Node would, through `compiled`, which
// is given each file's name relative to the folder, its text and the compiled
// script (made with `cachedData`, when it answers one).
function compileFilesBelow(folder, cachedData, compiled) {
  const original = Module.prototype._compile;
  const prefix = folder + path.sep;
  Module.prototype._compile = function compileWithKeptCode(content, filename) {
    if (!filename.startsWith(prefix) || content.startsWith('#!')) {
      return original.call(this, content, filename);
    }
    const name = filename.slice(prefix.length);
    const script = new vm.Script(Module.wrap(content), {
      filename,
      cachedData: cachedData(name, content),
      importModuleDynamically: defaultLoader,
    });
    compiled(name, content, script);
    const body = script.runInThisContext({ displayErrors: true });
    return body.call(this.exports, this.exports, requireFor(this), this, filename, path.dirname(filename));
  };
}

// Has the helper compile playwright-core with the code kept in `cacheFile`,
// when there is one that this Node can use.
function useCodeCache(cacheFile) {
  if (defaultLoader === undefined) return;
  let kept;
  try {
    kept = v8.deserialize(fs.readFileSync(cacheFile));
  } catch {
    return; // none, or unreadable: compiled from the sources
  }
  if (!(kept instanceof Map)) return;
  compileFilesBelow(
    coreFolder(),
    (name, content) => {
      const entry = kept.get(name);
      return entry && entry.hash === hashOf(content) ? entry.code : undefined;
    },
    () => {},
  );
}

// Loads playwright-core as the helper does and writes each file's code.
function makeCodeCache(cacheFile) {
  if (defaultLoader === undefined) {
    process.stderr.write('code_cache: this Node cannot use a code cache; none was made\n');
    return;
  }
  const scripts = [];
  compileFilesBelow(
    coreFolder(),
    () => undefined,
    (name, content, script) => scripts.push({ name, content, script }),
  );
  require('playwright-core');
  // Taken after loading, so that the code of the functions run meanwhile is kept too.
  const kept = new Map();
  for (const { name, content, script } of scripts) {
    kept.set(name, { hash: hashOf(content), code: script.createCachedData() });
  }
  fs.writeFileSync(`${cacheFile}.new`, v8.serialize(kept));
  fs.renameSync(`${cacheFile}.new`, cacheFile);
}

module.exports = { useCodeCache };

if (require.main === module) {
  if (process.argv.length !== 3) {
    process.stderr.write('usage: node code_cache.cjs <cache file>\n');
    process.exit(2);
  }
  makeCodeCache(path.resolve(process.argv[2]));
}
