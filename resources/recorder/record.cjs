// Runs the recorder of the pinned playwright-core that the browser helper
// ships (../browser_helper beside this folder): `codegen --target python`
// writing to the output file, with the given browser program in place of a
// downloaded one. Nothing is ever downloaded. Every failure ends with one
// line on standard error, which the program shows the user.
'use strict';

const fs = require('fs');
const path = require('path');

const PACKAGE = 'playwright-core';

function fail(text) {
  process.stderr.write(`${text}\n`);
  process.exit(2);
}

function readJson(file) {
  try {
    return JSON.parse(fs.readFileSync(file, 'utf8'));
  } catch {
    return null;
  }
}

// The command line of the installed recorder, once its version is the pinned one.
function recorderCli() {
  const helper = path.resolve(__dirname, '..', 'browser_helper');
  const pinned = readJson(path.join(helper, 'package.json'))?.dependencies?.[PACKAGE];
  const installed = path.join(helper, 'node_modules', PACKAGE);
  const version = readJson(path.join(installed, 'package.json'))?.version;
  const cli = path.join(installed, 'cli.js');
  if (!pinned || !version || !fs.existsSync(cli)) {
    fail(`The code recorder cannot start: ${PACKAGE} is missing from ${helper}`);
  }
  if (version !== pinned) {
    fail(`The code recorder needs ${PACKAGE} ${pinned}, but ${installed} holds ${version}`);
  }
  return cli;
}

function firstLine(error) {
  const text = String(error?.message ?? error ?? '');
  return text.split('\n').find((line) => line.trim() !== '') ?? 'The recorder failed';
}

function main() {
  const args = process.argv.slice(2);
  if (args.length !== 3) fail('Usage: dovex-record <output file> <browser executable> <address>');
  const [output, browser, address] = args;
  try {
    fs.accessSync(browser, fs.constants.X_OK);
  } catch {
    fail(`The browser ${browser} cannot be run`);
  }
  const cli = recorderCli();
  process.on('uncaughtException', (error) => fail(firstLine(error)));
  process.on('unhandledRejection', (error) => fail(firstLine(error)));
  process.env.PWTEST_CLI_EXECUTABLE_PATH = browser;
  // The recorder reads its own command line, so it runs in this process and
  // a signal to it reaches the recorder itself.
  process.argv = [process.argv[0], cli, 'codegen', '--target', 'python', '-o', output, address];
  require(cli);
}

main();
