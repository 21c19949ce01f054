"""The role's declared variables and the example playbooks."""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import glob
import json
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


ROLE_PLAY = '''
- name: A shop
  hosts: shops
  gather_facts: false
  roles:
    - role: kqstgsav.printers.printer_fleet
      vars:
        printer_fleet_job: backup
'''


@pytest.mark.skipif(shutil.which('ansible-playbook') is None,
                    reason='ansible-playbook is not installed')
@pytest.mark.parametrize('printers,failed_task,words', [
    # Misspelt keys are refused by name before any task of the role runs.
    ([{'nmae': 'till-1', 'prot': 'tcp:10.0.0.5'}], 'Validating arguments',
     ['nmae', 'prot', 'name']),
    ([{'name': 'till-1', 'host': '10.0.0.5', 'tcp_prot': 9101}], 'Validating arguments',
     ['tcp_prot']),
    ([{'name': 'till-1', 'host': '10.0.0.5', 'tcp_port': 'ninety'}], 'Validating arguments',
     ['tcp_port']),
    (['tcp:10.0.0.5'], 'Validating arguments', ['printer_fleet_printers']),
    # Port and host: one of the two, checked before any printer is touched.
    ([{'name': 'till-1', 'host': '10.0.0.5', 'port': 'tcp:10.0.0.5'}],
     'Check that the shop names its printers', ['till-1', 'not both']),
    ([{'name': 'till-1'}, {'name': 'till-2', 'host': 'a'}],
     'Check that the shop names its printers', ['port or host: till-1']),
])
def test_a_bad_printer_entry_fails_before_the_role_does_anything(tmp_path, printers,
                                                                  failed_task, words):
    inventory = tmp_path / 'shops.json'
    inventory.write_text(json.dumps({'shops': {'hosts': {'shop-1': {
        'ansible_connection': 'local', 'ansible_python_interpreter': '/usr/bin/python3',
        'printer_fleet_printers': printers, 'printer_fleet_executable': '/bin/false',
        'printer_fleet_dir': str(tmp_path / 'server')}}}}))
    (tmp_path / 'play.yml').write_text(ROLE_PLAY)
    env = dict(os.environ, ANSIBLE_COLLECTIONS_PATH=COLLECTIONS_ROOT,
               ANSIBLE_HOME=str(tmp_path / 'home'), ANSIBLE_LOCAL_TEMP=str(tmp_path / 'tmp'),
               ANSIBLE_STDOUT_CALLBACK='ansible.posix.json', ANSIBLE_NOCOLOR='1')
    run = subprocess.run(['ansible-playbook', '-i', str(inventory), str(tmp_path / 'play.yml')],
                         env=env, cwd=str(tmp_path), capture_output=True, text=True)
    assert run.returncode == 2, run.stdout + run.stderr
    tasks = json.loads(run.stdout)['plays'][0]['tasks']
    # The failed task is the last that ran, and nothing ran before the checks.
    last = tasks[-1]
    assert failed_task in last['task']['name']
    result = last['hosts']['shop-1']
    assert result['failed'] is True
    for word in words:
        assert word in result['msg']
    ran = [t['task']['name'] for t in tasks]
    assert all(any(w in n for w in ('Validating arguments', 'Run the job', 'Check that'))
               for n in ran), ran
    assert not (tmp_path / 'server').exists()
