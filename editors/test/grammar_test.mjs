// editors/test/grammar_test.mjs: the TextMate grammar, run by its reference engine, gives every token the class the lexer gives it.
//
// node grammar_test.mjs GRAMMAR ZUP_GRAMMARS EXAMPLES_DIR
// For every example script and every tricky line below, the grammar's tokens (comments and line
// continuations left out, the pieces of one region joined) must be the lexer's tokens, class for
// class, as `zup_grammars --tokens` prints them. The tricky lines also name scopes they expect.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const require = createRequire(import.meta.url);
let textmate, oniguruma;
try {
  textmate = require('vscode-textmate');
  oniguruma = require('vscode-oniguruma');
} catch {
  console.error('vscode-textmate and vscode-oniguruma are missing: run scripts/setup.sh (npm ci in editors/test)');
  process.exit(1);
}

const [grammarPath, tokensProgram, examplesDir] = process.argv.slice(2);

// Scope prefixes and the class they stand for; null: not a lexer token.
const classes = [
  ['comment.', null],
  ['constant.character.escape.line-continuation.', null],
  ['string.', 'text'],
  ['variable.other.model.', 'model'],
  ['constant.other.time.', 'number'],
  ['constant.numeric.', 'number'],
  ['keyword.control.', 'keyword'],
  ['support.function.command.', 'command'],
  ['support.function.builtin.', 'function'],
  ['keyword.operator.assignment.', 'assign'],
  ['keyword.operator.', 'operator'],
  ['variable.language.', 'name'],
  ['variable.other.dollar.', 'dollar'],
  ['variable.other.', 'name'],
  ['punctuation.section.parens.begin.', '('],
  ['punctuation.section.parens.end.', ')'],
  ['punctuation.separator.comma.', ','],
  ['invalid.', 'invalid'],
];

function classOf(scope) {
  for (const [prefix, name] of classes) if (scope.startsWith(prefix)) return name;
  return 'unknown:' + scope;
}

const wasm = readFileSync(join(dirname(require.resolve('vscode-oniguruma')), 'onig.wasm')).buffer;
await oniguruma.loadWASM(wasm);
const registry = new textmate.Registry({
  onigLib: Promise.resolve({
    createOnigScanner: (patterns) => new oniguruma.OnigScanner(patterns),
    createOnigString: (text) => new oniguruma.OnigString(text),
  }),
  loadGrammar: async () => textmate.parseRawGrammar(readFileSync(grammarPath, 'utf8'), grammarPath),
});
const grammar = await registry.loadGrammar('source.zup');

// The grammar's tokens of a script: [{cls, text, scopes}], regions joined across their pieces.
function grammarTokens(source) {
  const tokens = [];
  let state = textmate.INITIAL;
  for (const line of source.replace(/\r\n/g, '\n').replace(/\n$/, '').split('\n')) {
    const result = grammar.tokenizeLine(line, state);
    state = result.ruleStack;
    for (const token of result.tokens) {
      const text = line.slice(token.startIndex, token.endIndex);
      if (text.trim() === '') continue;
      const scope = token.scopes[1] ?? 'none';
      const cls = classOf(scope);
      const begins = token.scopes.some((s) => s.includes('.begin.'));
      const last = tokens[tokens.length - 1];
      const region = /^(string|variable\.other\.model|constant\.other\.time|comment)\./.test(scope);
      if (region && !begins && last && last.scope === scope) {
        last.text += text;
      } else {
        tokens.push({ cls, text, scope, scopes: token.scopes });
      }
    }
  }
  return tokens;
}

function lexerClasses(path) {
  return execFileSync(tokensProgram, ['--tokens', path], { encoding: 'utf8' }).split('\n').filter(Boolean);
}

let failures = 0;
function compare(name, path, source) {
  const expected = lexerClasses(path);
  const all = grammarTokens(source);
  const got = all.filter((t) => t.cls !== null);
  const n = Math.max(expected.length, got.length);
  for (let k = 0; k < n; ++k) {
    if (expected[k] !== got[k]?.cls) {
      console.error(`${name}: token ${k}: the lexer has ${expected[k]}, the grammar ${got[k]?.cls} ` +
                    `for '${got[k]?.text}' (${got[k]?.scopes.join(' ')})`);
      ++failures;
      return all;
    }
  }
  return all;
}

// Lines where a grammar goes wrong easily, each with scopes it must give to parts of it.
const tricky = [
  ['{ABC|FLOW 1} = [1:30] + 2', [['{ABC|FLOW 1}', 'variable.other.model.zup'], ['[1:30]', 'constant.other.time.zup']]],
  ['{T<i>} = {A|B C}', [['{T<i>}', 'variable.other.model.zup'], ['{A|B C}', 'variable.other.model.zup']]],
  ['if (a != b) message("!= // not a comment")', [['"!= // not a comment"', 'string.quoted.double.zup']]],
  ['x = 1   // a comment (x = 2)', [['// a comment (x = 2)', 'comment.line.double-slash.zup']]],
  ['! a comment with "quotes" and {braces}', [['! a comment with "quotes" and {braces}', 'comment.line.exclamation.zup']]],
  ['message("one line \\\n  two lines")', [['"one line \\  two lines"', 'string.quoted.double.zup']]],
  ['x = 1 + \\\n  2', []],
  ['x = {LONG \\\nNAME}', [['{LONG \\NAME}', 'variable.other.model.zup']]],
  ['// a comment \\\n that goes on', [['// a comment \\ that goes on', 'comment.line.double-slash.zup']]],
  ['wait([5 m], 1)', [['[5 m]', 'constant.other.time.zup']]],
  ['at ([24-12-2005 18:00:00])', [['[24-12-2005 18:00:00]', 'constant.other.time.zup']]],
  ['x = 1e5-3 + 2.5E+3 - .25', [['1e5', 'constant.numeric.zup'], ['3', 'constant.numeric.zup']]],
  ['y = atan2(1, 2) AND time Or status', [['atan2', 'support.function.builtin.zup'], ['AND', 'keyword.operator.word.zup'], ['time', 'variable.language.zup']]],
  ['LABEL here', [['LABEL', 'keyword.control.zup'], ['here', 'variable.other.zup']]],
  ['ending = endx + end_1', [['ending', 'variable.other.zup'], ['endx', 'variable.other.zup']]],
  ['$abc x = "a" == "b" && 2 >= 1 || 3 <= 4', [['$abc', 'variable.other.dollar.zup'], ['&&', 'keyword.operator.zup']]],
  ['forlist ({UNITS}, name) message(name)', [['forlist', 'keyword.control.zup'], ['message', 'support.function.command.zup']]],
  ['x = 2abc', [['2', 'constant.numeric.zup'], ['abc', 'variable.other.zup']]],
  ['x = -2 ^ 2 * 3 / 4', []],
  ['Message("a", {B}, 3)', [['Message', 'support.function.command.zup']]],
];

const work = mkdtempSync(join(tmpdir(), 'zup-grammar-'));
try {
  for (const name of readdirSync(examplesDir).filter((f) => f.endsWith('.zup'))) {
    const path = join(examplesDir, name);
    compare(name, path, readFileSync(path, 'latin1'));
  }
  tricky.forEach(([source, scopes], index) => {
    const path = join(work, `tricky${index}.zup`);
    writeFileSync(path, source + '\n');
    const tokens = compare(`tricky line ${JSON.stringify(source)}`, path, source);
    for (const [text, scope] of scopes) {
      const token = tokens.find((t) => t.text === text);
      if (!token || token.scope !== scope) {
        console.error(`tricky line ${JSON.stringify(source)}: '${text}' has ${token?.scope}, expected ${scope}`);
        ++failures;
      }
    }
  });
} finally {
  rmSync(work, { recursive: true, force: true });
}
if (failures > 0) process.exit(1);
console.log('grammar test: every example and tricky line scoped as the lexer reads it');
