#!/usr/bin/env python3
"""The patch series of third_party/patches/ against its promises.

  series_test.py documented   every file of the folder is in `series` once and in the README's
                              table, in series order; each opens with its DEP-3 header and names
                              tests that exist
  series_test.py applies      each patch applies with no fuzz and no offset, in series order, on
                              a copy of the pinned source
  series_test.py refresh LIB  scripts/refresh-patches.sh reproduces the series of LIB (quickjs,
                              tree-sitter) byte for byte; for tree-sitter it also writes a patch
                              appended to the series in the same form
  series_test.py move         it moves the series onto another release, dropping a patch the
                              release already has, and writes it back once a conflict with the
                              release is resolved
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PATCHES = os.path.join(ROOT, 'third_party', 'patches')
README = os.path.join(ROOT, 'third_party', 'README.md')
REFRESH = os.path.join(ROOT, 'scripts', 'refresh-patches.sh')
SOURCES = {
    'quickjs': os.path.join(ROOT, 'third_party', 'quickjs-ng'),
    'tree-sitter': os.path.join(ROOT, 'third_party', 'node_modules', 'tree-sitter', 'vendor',
                                'tree-sitter', 'lib'),
}
FIELDS = ['Description', 'Origin', 'Forwarded', 'Last-Update', 'Test']

failures = []


def fail(message):
    failures.append(message)
    print('FAIL: ' + message)


def series():
    with open(os.path.join(PATCHES, 'series')) as f:
        return f.read().splitlines()


def library(name):
    return next((lib for lib in SOURCES if name.startswith(lib + '-')), None)


def header(path):
    """The DEP-3 fields of a patch: {field: text}, continuation lines joined."""
    fields, last = {}, None
    with open(path) as f:
        for line in f:
            if line.startswith('--- ') or line.startswith('diff '):
                break
            m = re.match(r'([A-Za-z-]+): ?(.*)', line)
            if m and not line.startswith(' '):
                last = m.group(1)
                fields[last] = m.group(2).strip()
            elif line.startswith(' ') and last:
                fields[last] += ' ' + line.strip()
    return fields


def known_tests():
    """The names CTest knows a test by: Suite.Name of the GoogleTest tests, the names given to
    add_test, and fuzz.<target> for each corpus the fuzz preset replays."""
    names = set()
    skip = {'third_party', 'build', 'node_modules', '.git'}
    for top, dirs, files in os.walk(ROOT):
        dirs[:] = [d for d in dirs if d not in skip]
        for f in files:
            path = os.path.join(top, f)
            if f.endswith('.cc'):
                text = open(path, encoding='utf-8', errors='replace').read()
                for m in re.finditer(r'\bTEST(?:_F|_P)?\(\s*(\w+)\s*,\s*(\w+)\s*\)', text):
                    names.add(m.group(1) + '.' + m.group(2))
            elif f == 'CMakeLists.txt':
                text = open(path).read()
                names.update(re.findall(r'add_test\(NAME\s+([\w.]+)', text))
    corpus = os.path.join(ROOT, 'fuzz', 'corpus')
    names.update('fuzz.' + d for d in os.listdir(corpus))
    return names


def check_documented():
    names = series()
    files = sorted(f for f in os.listdir(PATCHES) if f != 'series')
    for name in sorted(set(names) - set(files)):
        fail(f'series names {name}, which is not in third_party/patches/')
    for name in sorted(set(files) - set(names)):
        fail(f'{name} is not in series')
    for name in sorted({n for n in names if names.count(n) > 1}):
        fail(f'{name} is in series more than once')
    for name in names:
        if not library(name) or not name.endswith('.patch'):
            fail(f'{name}: a patch is named <library>-<number>-<what>.patch, the library one of '
                 + ', '.join(SOURCES))
    rows = re.findall(r'^\| `([^`]+\.patch)` \|', open(README).read(), re.M)
    if rows != names:
        fail('the table of third_party/README.md does not list the series in its order:\n'
             + '\n'.join(f'  {a or "-":60} {b or "-"}'
                         for a, b in map(lambda i: (rows[i] if i < len(rows) else None,
                                                    names[i] if i < len(names) else None),
                                         range(max(len(rows), len(names))))
                         if a != b))
    tests = known_tests()
    for name in names:
        path = os.path.join(PATCHES, name)
        if not os.path.exists(path):
            continue
        fields = header(path)
        for field in FIELDS:
            if not fields.get(field):
                fail(f'{name}: its header has no {field}')
        named = re.findall(r'\b(fuzz\.\w+|[A-Z]\w*\.[A-Z]\w*)\b', fields.get('Test', ''))
        if fields.get('Test') and not named:
            fail(f'{name}: its Test names no test (Suite.Name, or fuzz.<target>)')
        for test in named:
            if test not in tests:
                fail(f'{name}: its Test names {test}, which is no test of ours')
        for corpus_file in re.findall(r'\bfuzz/corpus/[\w/.-]+', fields.get('Test', '')):
            if not os.path.exists(os.path.join(ROOT, corpus_file)):
                fail(f'{name}: its Test names {corpus_file}, which does not exist')


def copy_source(lib, dst):
    src = SOURCES[lib]
    if lib == 'quickjs':
        shutil.copytree(src, dst, ignore=lambda d, names: [n for n in names if n.startswith('.')])
    else:
        for sub in ('src', 'include'):
            shutil.copytree(os.path.join(src, sub), os.path.join(dst, sub))


def patched_source(lib, dst):
    copy_source(lib, dst)
    for name in (n for n in series() if library(n) == lib):
        subprocess.run(['patch', '-p1', '-s', '-i', os.path.join(PATCHES, name)], cwd=dst,
                       check=True)


def check_applies():
    with tempfile.TemporaryDirectory() as tmp:
        for lib in SOURCES:
            tree = os.path.join(tmp, lib)
            copy_source(lib, tree)
            for name in (n for n in series() if library(n) == lib):
                run = subprocess.run(['patch', '-p1', '--forward', '--fuzz=0',
                                      '--no-backup-if-mismatch', '-i', os.path.join(PATCHES, name)],
                                     cwd=tree, capture_output=True, text=True)
                moved = [l for l in run.stdout.splitlines() if 'offset' in l or 'fuzz' in l]
                if run.returncode != 0:
                    fail(f'{name} does not apply with no fuzz after the patches before it:\n'
                         + run.stdout + run.stderr)
                    break
                if moved:
                    fail(f'{name} applies away from its recorded place (refresh the series):\n  '
                         + '\n  '.join(moved))


def refresh(*args):
    run = subprocess.run(['bash', REFRESH, *args], capture_output=True, text=True)
    return run.returncode, run.stderr


def differences(a, b):
    run = subprocess.run(['diff', '-r', a, b], capture_output=True, text=True)
    return run.stdout


def check_refresh(lib):
    with tempfile.TemporaryDirectory() as tmp:
        # The series as it is: written back the same, byte for byte.
        copy = os.path.join(tmp, 'patches')
        shutil.copytree(PATCHES, copy)
        code, err = refresh('--dir', copy, '--lib', lib)
        if code != 0:
            fail('refresh-patches.sh failed on the series:\n' + err)
            return
        if differences(PATCHES, copy):
            fail('refresh-patches.sh does not reproduce the series (run it and commit what it '
                 'writes):\n' + differences(PATCHES, copy)[:4000])
        if lib != 'tree-sitter':
            return

        # A patch made elsewhere against the patched tree, appended with a line of series: its
        # header is kept and its diff written at its place, in the series' own form.
        patched = os.path.join(tmp, 'patched')
        patched_source('tree-sitter', patched)
        lib_c = os.path.join(patched, 'src', 'lib.c')
        before = open(lib_c).read()
        lines = before.splitlines(keepends=True)
        after = ''.join(lines[:3] + ['// appended\n'] + lines[3:])
        with open(os.path.join(tmp, 'a.c'), 'w') as f:
            f.write(before)
        with open(os.path.join(tmp, 'b.c'), 'w') as f:
            f.write(after)
        diff = subprocess.run(['diff', '-U5', 'a.c', 'b.c'], cwd=tmp, capture_output=True,
                              text=True).stdout
        diff = re.sub(r'^--- a\.c.*$', '--- a/src/lib.c', diff, count=1, flags=re.M)
        diff = re.sub(r'^\+\+\+ b\.c.*$', '+++ b/src/lib.c', diff, count=1, flags=re.M)
        appended = 'tree-sitter-0099-appended.patch'
        head = 'Description: an appended patch\nTest: ThirdParty.GrammarsParseAndReportTheirAbi\n'
        with open(os.path.join(copy, appended), 'w') as f:
            f.write(head + diff)
        with open(os.path.join(copy, 'series'), 'a') as f:
            f.write(appended + '\n')
        code, err = refresh('--dir', copy, '--lib', 'tree-sitter')
        written = open(os.path.join(copy, appended)).read()
        expected = head + '--- a/src/lib.c\n+++ b/src/lib.c\n@@ -1,6 +1,7 @@\n' + ''.join(
            ' ' + l for l in lines[:3]) + '+// appended\n' + ''.join(' ' + l for l in lines[3:6])
        if code != 0 or written != expected:
            fail('an appended patch is not written back in the series\' form:\n' + err + written)


def check_move():
    with tempfile.TemporaryDirectory() as tmp:
        copy = os.path.join(tmp, 'patches')
        shutil.copytree(PATCHES, copy)
        patched = os.path.join(tmp, 'patched')
        patched_source('tree-sitter', patched)

        # Another release of tree-sitter: lines moved down in every file a patch touches, and
        # one patch's change made upstream. The series moves onto it, that patch is dropped, and
        # the rest apply there with no fuzz and no offset.
        release = os.path.join(tmp, 'release')
        copy_source('tree-sitter', release)
        taken = next(n for n in series() if n.startswith('tree-sitter-0004-'))
        subprocess.run(['patch', '-p1', '-s', '-i', os.path.join(PATCHES, taken)], cwd=release,
                       check=True)
        for f in ('src/query.c', 'src/parser.c'):
            path = os.path.join(release, f)
            text = open(path).read()
            with open(path, 'w') as out:
                out.write('// a release\n// of tree-sitter\n' + text)
        code, err = refresh('--dir', copy, '--lib', 'tree-sitter', '--onto',
                            'tree-sitter=' + release)
        kept = open(os.path.join(copy, 'series')).read().splitlines()
        if code != 0 or taken in kept or taken not in err:
            fail(f'moving onto a release that has {taken}: status {code}, series '
                 f'{"keeps" if taken in kept else "drops"} it:\n{err}')
            return
        if [n for n in kept if library(n) == 'quickjs'] != [n for n in series()
                                                           if library(n) == 'quickjs']:
            fail('moving tree-sitter onto a release changed the QuickJS lines of series')
        for name in (n for n in kept if library(n) == 'tree-sitter'):
            run = subprocess.run(['patch', '-p1', '--fuzz=0', '--no-backup-if-mismatch', '-i',
                                  os.path.join(copy, name)], cwd=release, capture_output=True,
                                 text=True)
            if run.returncode != 0 or 'offset' in run.stdout or 'fuzz' in run.stdout:
                fail(f'{name}, moved onto the release, does not apply at its place:\n'
                     + run.stdout + run.stderr)
                return
        for f in ('src/query.c', 'src/parser.c'):
            text = open(os.path.join(release, f)).read()
            if text != '// a release\n// of tree-sitter\n' + open(os.path.join(patched, f)).read():
                fail(f'the series moved onto the release gives another {f} than the pinned one')

        # A release that changed a line a patch holds as context: the rebase stops there, and
        # once the conflict is resolved and the rebase continued, the series is written back
        # with that patch moved onto the release, its header as it was.
        shutil.rmtree(copy)
        shutil.copytree(PATCHES, copy)
        shutil.rmtree(release)
        copy_source('tree-sitter', release)
        conflicting = next(n for n in series() if n.startswith('tree-sitter-0004-'))
        line = '    const char *symbol_name = self->symbol_names[i];\n'
        language_c = os.path.join(release, 'src', 'language.c')
        text = open(language_c).read()
        with open(language_c, 'w') as f:
            f.write(text.replace(line, line[:-1] + ' // a release\n', 1))
        scratch = os.path.join(tmp, 'scratch')
        os.mkdir(scratch)
        run = subprocess.run(['bash', REFRESH, '--dir', copy, '--lib', 'tree-sitter', '--onto',
                              'tree-sitter=' + release], capture_output=True, text=True,
                             env=dict(os.environ, TMPDIR=scratch))
        repo = re.search(r'--continue (\S+)', run.stderr)
        if run.returncode != 3 or not repo:
            fail(f'a conflict with the release does not stop the move (status {run.returncode}):\n'
                 + run.stderr)
            return
        repo = repo.group(1)
        conflicted = os.path.join(repo, 'src', 'language.c')
        text = re.sub(r'<<<<<<< [^\n]*\n.*?=======\n(.*?)>>>>>>> [^\n]*\n',
                      lambda m: m.group(1).replace(line, line[:-1] + ' // a release\n'),
                      open(conflicted).read(), flags=re.S)
        with open(conflicted, 'w') as f:
            f.write(text)
        # As a developer would, but with no configuration of theirs in the way.
        env = dict(os.environ, GIT_CONFIG_NOSYSTEM='1', GIT_CONFIG_GLOBAL=os.devnull)
        subprocess.run(['git', 'add', '-A'], cwd=repo, check=True, env=env)
        subprocess.run(['git', 'rebase', '--continue'], cwd=repo, check=True, capture_output=True,
                       env=env)
        code, err = refresh('--continue', repo)
        old = open(os.path.join(PATCHES, conflicting)).read()
        new = open(os.path.join(copy, conflicting)).read()
        if code != 0 or new != old.replace(' ' + line, ' ' + line[:-1] + ' // a release\n', 1):
            fail(f'{conflicting}, resolved onto the release, is written back as:\n{err}{new}')
        if open(os.path.join(copy, 'series')).read().splitlines() != series():
            fail('the series lost patches on a release that has none of them')


if __name__ == '__main__':
    checks = {'documented': check_documented, 'applies': check_applies,
              'refresh quickjs': lambda: check_refresh('quickjs'),
              'refresh tree-sitter': lambda: check_refresh('tree-sitter'), 'move': check_move}
    if ' '.join(sys.argv[1:]) not in checks:
        sys.exit(__doc__)
    checks[' '.join(sys.argv[1:])]()
    sys.exit(1 if failures else 0)
