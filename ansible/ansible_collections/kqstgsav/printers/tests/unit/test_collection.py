"""The collection builds as Galaxy packages it, with its plugins and role."""

import os
import shutil
import subprocess
import tarfile

import pytest

from conftest import COLLECTIONS_ROOT

COLLECTION = os.path.join(COLLECTIONS_ROOT, 'ansible_collections', 'kqstgsav', 'printers')


@pytest.mark.skipif(shutil.which('ansible-galaxy') is None, reason='ansible-galaxy is not installed')
def test_collection_builds_with_its_modules_and_role(tmp_path):
    env = dict(os.environ, ANSIBLE_HOME=str(tmp_path / 'home'),
               ANSIBLE_LOCAL_TEMP=str(tmp_path / 'home' / 'tmp'))
    run = subprocess.run(['ansible-galaxy', 'collection', 'build', COLLECTION,
                          '--output-path', str(tmp_path)], env=env, capture_output=True, text=True)
    assert run.returncode == 0, run.stdout + run.stderr
    assert '[WARNING]' not in run.stderr, run.stderr
    (archive,) = [p for p in os.listdir(str(tmp_path)) if p.endswith('.tar.gz')]
    assert archive == 'kqstgsav-printers-0.1.0.tar.gz'
    with tarfile.open(str(tmp_path / archive)) as tar:
        names = set(tar.getnames())
    for name in ('plugins/module_utils/kqstgsav.py', 'plugins/doc_fragments/kqstgsav.py',
                 'plugins/modules/printer_backup.py',
                 'plugins/modules/printer_discover.py', 'plugins/modules/printer_facts.py',
                 'plugins/modules/printer_restore.py', 'roles/printer_fleet/tasks/main.yml',
                 'roles/printer_fleet/meta/argument_specs.yml', 'meta/runtime.yml'):
        assert name in names
    assert not any('__pycache__' in n for n in names)


@pytest.mark.skipif(shutil.which('ansible-lint') is None, reason='ansible-lint is not installed')
def test_role_and_playbooks_pass_ansible_lint(tmp_path):
    playbooks = os.path.join(os.path.dirname(COLLECTIONS_ROOT), 'ansible', 'playbooks')
    env = dict(os.environ, ANSIBLE_COLLECTIONS_PATH=COLLECTIONS_ROOT,
               ANSIBLE_HOME=str(tmp_path / 'home'), ANSIBLE_LOCAL_TEMP=str(tmp_path / 'tmp'),
               XDG_CACHE_HOME=str(tmp_path / 'cache'))
    run = subprocess.run(['ansible-lint', '--offline', '--nocolor',
                          os.path.join(COLLECTION, 'roles', 'printer_fleet'), playbooks],
                         env=env, cwd=str(tmp_path), capture_output=True, text=True)
    assert run.returncode == 0, run.stdout + run.stderr
