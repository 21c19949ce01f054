"""The collection passes Ansible's own checks that run here, offline: the
module validator, the code-smell sanity tests and the compile test of
ansible-test (each script run directly on the files it selects, as
ansible-test runs it; ansible-test itself wants to download packages), and
ansible-lint's production profile on the collection and the playbooks."""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import glob
import json
import os
import re
import shutil
import subprocess
import sys

import pytest

from conftest import COLLECTIONS_ROOT

COLLECTION = os.path.join(COLLECTIONS_ROOT, 'ansible_collections', 'kqstgsav', 'printers')
PLAYBOOKS = os.path.join(COLLECTIONS_ROOT, 'playbooks')


def ansible_test_folder():
    try:
        import ansible_test
    except ImportError:
        return None
    return os.path.dirname(ansible_test.__file__)


ANSIBLE_TEST = ansible_test_folder()
needs_ansible_test = pytest.mark.skipif(ANSIBLE_TEST is None,
                                        reason='ansible-test is not installed')
SANITY = os.path.join(ANSIBLE_TEST or '', '_util', 'controller', 'sanity')
# Code-smell tests left out: the changelog test runs antsibull-changelog,
# which Debian does not package (changelogs/changelog.yaml is checked by the
# galaxy test of ansible-lint below).
LEFT_OUT = ('changelog',)


def collection_files():
    """Every file and folder of the collection as ansible-test sees them:
    paths relative to the collection, folders ending in "/"."""
    found = []
    for top, folders, files in os.walk(COLLECTION):
        folders[:] = sorted(f for f in folders if f not in ('__pycache__', 'output'))
        rel = os.path.relpath(top, COLLECTION)
        for name in folders:
            found.append(os.path.normpath(os.path.join(rel, name)) + '/')
        for name in sorted(files):
            if not name.endswith('.pyc'):
                found.append(os.path.normpath(os.path.join(rel, name)))
    return found


def is_text(path):
    with open(os.path.join(COLLECTION, path), 'rb') as f:
        return b'\0' not in f.read(4096)


def selected(config, files):
    """The files a code-smell test takes, by the keys of its .json file."""
    out = []
    for path in files:
        folder = path.endswith('/')
        if folder and not config.get('include_directories'):
            continue
        if not folder and os.path.islink(os.path.join(COLLECTION, path)) \
                and not config.get('include_symlinks'):
            continue
        if config.get('prefixes') and not any(path.startswith(p) for p in config['prefixes']):
            continue
        if config.get('extensions') and not folder \
                and os.path.splitext(path)[1] not in config['extensions']:
            continue
        if config.get('files') and os.path.basename(path) not in config['files']:
            continue
        if config.get('text') and (folder or not is_text(path)):
            continue
        out.append(path)
    return out


def code_smell_tests():
    if ANSIBLE_TEST is None:
        return []
    names = sorted(os.path.basename(p)[:-5]
                   for p in glob.glob(os.path.join(SANITY, 'code-smell', '*.json')))
    return [n for n in names if n not in LEFT_OUT]


@needs_ansible_test
@pytest.mark.parametrize('name', code_smell_tests())
def test_code_smell(name):
    with open(os.path.join(SANITY, 'code-smell', name + '.json')) as f:
        config = json.load(f)
    paths = selected(config, collection_files())
    if config.get('no_targets'):
        paths = []
    elif not paths:
        pytest.skip('no file of the collection is of the kind %s checks' % name)
    run = subprocess.run([sys.executable, os.path.join(SANITY, 'code-smell', name + '.py')]
                         + paths, cwd=COLLECTION, capture_output=True, text=True,
                         env=dict(os.environ, ANSIBLE_COLLECTIONS_PATH=COLLECTIONS_ROOT))
    assert run.returncode == 0 and run.stdout == '', run.stdout + run.stderr


@needs_ansible_test
def test_every_python_file_compiles():
    errors = []
    for path in collection_files():
        if path.endswith('.py'):
            with open(os.path.join(COLLECTION, path)) as f:
                source = f.read()
            try:
                compile(source, path, 'exec', dont_inherit=True)
            except SyntaxError as e:
                errors.append('%s:%s: %s' % (path, e.lineno, e.msg))
    assert errors == []


@needs_ansible_test
def test_modules_pass_the_validator(tmp_path):
    modules = sorted(p for p in collection_files()
                     if re.match(r'plugins/modules/[^/]+\.py$', p))
    assert modules
    env = dict(os.environ, ANSIBLE_COLLECTIONS_PATH=COLLECTIONS_ROOT,
               ANSIBLE_HOME=str(tmp_path / 'home'), PYTHONDONTWRITEBYTECODE='1')
    run = subprocess.run([sys.executable,
                          os.path.join(SANITY, 'validate-modules', 'validate.py'), '--arg-spec',
                          '--format', 'json', '--collection', 'ansible_collections/kqstgsav/printers']
                         + modules, cwd=COLLECTION, env=env, capture_output=True, text=True)
    # No error, and no warning either.
    assert run.returncode == 0, run.stdout + run.stderr
    assert json.loads(run.stdout or '{}') == {}, run.stdout


@pytest.mark.skipif(shutil.which('ansible-lint') is None, reason='ansible-lint is not installed')
def test_collection_role_and_playbooks_pass_ansible_lint_production(tmp_path):
    env = dict(os.environ, ANSIBLE_COLLECTIONS_PATH=COLLECTIONS_ROOT,
               ANSIBLE_HOME=str(tmp_path / 'home'), ANSIBLE_LOCAL_TEMP=str(tmp_path / 'tmp'),
               XDG_CACHE_HOME=str(tmp_path / 'cache'), NO_COLOR='1')
    # From the folder of .ansible-lint, on paths relative to it: ansible-lint
    # looks for the files to check from the working folder.
    run = subprocess.run(['ansible-lint', '--offline', '--nocolor', '--profile', 'production',
                          os.path.relpath(COLLECTION, COLLECTIONS_ROOT),
                          os.path.relpath(PLAYBOOKS, COLLECTIONS_ROOT)],
                         env=env, cwd=COLLECTIONS_ROOT, capture_output=True, text=True)
    output = run.stdout + run.stderr
    assert run.returncode == 0, output
    assert 'Passed with production profile' in output, output
    # It looked at the files: a lint of nothing passes too.
    checked = re.search(r' on (\d+) files', output)
    assert checked and int(checked.group(1)) > 30, output
