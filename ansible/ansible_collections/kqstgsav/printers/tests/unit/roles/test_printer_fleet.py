"""The role's declared variables and the example playbooks."""

import glob
import os
import shutil
import subprocess

import pytest
import yaml

from conftest import COLLECTIONS_ROOT

ROLE = os.path.join(COLLECTIONS_ROOT, 'ansible_collections', 'kqstgsav', 'printers', 'roles',
                    'printer_fleet')
PLAYBOOKS = os.path.join(os.path.dirname(COLLECTIONS_ROOT), 'ansible', 'playbooks')


def load(*parts):
    with open(os.path.join(ROLE, *parts)) as f:
        return yaml.safe_load(f)


def test_every_default_is_declared_with_its_value():
    defaults = load('defaults', 'main.yml')
    options = load('meta', 'argument_specs.yml')['argument_specs']['main']['options']
    assert sorted(defaults) == sorted(options)
    for name, option in options.items():
        if 'default' in option:
            assert option['default'] == defaults[name], name


def test_every_job_has_its_tasks():
    options = load('meta', 'argument_specs.yml')['argument_specs']['main']['options']
    for job in options['printer_fleet_job']['choices']:
        assert os.path.isfile(os.path.join(ROLE, 'tasks', job + '.yml')), job


@pytest.mark.skipif(shutil.which('ansible-playbook') is None,
                    reason='ansible-playbook is not installed')
@pytest.mark.parametrize('playbook', sorted(
    os.path.basename(p) for p in glob.glob(os.path.join(PLAYBOOKS, '*.yml'))
    if not os.path.basename(p).startswith('inventory')))
def test_example_playbooks_parse_with_the_example_inventory(tmp_path, playbook):
    env = dict(os.environ, ANSIBLE_COLLECTIONS_PATH=COLLECTIONS_ROOT,
               ANSIBLE_HOME=str(tmp_path), ANSIBLE_LOCAL_TEMP=str(tmp_path / 'tmp'))
    run = subprocess.run(['ansible-playbook', '--syntax-check', '-i',
                          os.path.join(PLAYBOOKS, 'inventory.example.yml'),
                          os.path.join(PLAYBOOKS, playbook), '-e', 'template=t.BAK'],
                         env=env, capture_output=True, text=True)
    assert run.returncode == 0, run.stdout + run.stderr
    assert '[WARNING]' not in run.stderr, run.stderr
