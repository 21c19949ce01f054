"""The collection builds as Galaxy packages it, and the tarball installs with
ansible-galaxy and runs a playbook from where it was installed."""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import json
import os
import shutil
import subprocess
import tarfile

import pytest
import yaml

from conftest import COLLECTIONS_ROOT, make_backup

COLLECTION = os.path.join(COLLECTIONS_ROOT, 'ansible_collections', 'kqstgsav', 'printers')

pytestmark = pytest.mark.skipif(shutil.which('ansible-galaxy') is None,
                                reason='ansible-galaxy is not installed')


def ansible_env(home, **extra):
    env = dict(os.environ, ANSIBLE_HOME=str(home), ANSIBLE_LOCAL_TEMP=str(home / 'tmp'),
               ANSIBLE_REMOTE_TEMP=str(home / 'remote-tmp'), ANSIBLE_NOCOLOR='1',
               PYTHONDONTWRITEBYTECODE='1')
    env.pop('ANSIBLE_COLLECTIONS_PATH', None)
    env.update(extra)
    return env


@pytest.fixture(scope='module')
def tarball(tmp_path_factory):
    folder = tmp_path_factory.mktemp('build')
    run = subprocess.run(['ansible-galaxy', 'collection', 'build', COLLECTION,
                          '--output-path', str(folder)], env=ansible_env(folder / 'home'),
                         capture_output=True, text=True)
    assert run.returncode == 0, run.stdout + run.stderr
    assert '[WARNING]' not in run.stderr, run.stderr
    (archive,) = [p for p in os.listdir(str(folder)) if p.endswith('.tar.gz')]
    return folder / archive


def test_tarball_holds_the_plugins_role_changelog_and_licence(tarball):
    with open(os.path.join(COLLECTION, 'galaxy.yml')) as f:
        galaxy = yaml.safe_load(f)
    assert tarball.name == 'kqstgsav-printers-%s.tar.gz' % galaxy['version']
    with tarfile.open(str(tarball)) as tar:
        names = set(tar.getnames())
        manifest = json.load(tar.extractfile('MANIFEST.json'))
    for name in ('plugins/module_utils/kqstgsav.py', 'plugins/module_utils/kqstgsav_report.py',
                 'plugins/doc_fragments/kqstgsav.py', 'plugins/action/printer_fleet.py',
                 'plugins/modules/printer_backup.py', 'plugins/modules/printer_fleet.py',
                 'plugins/modules/printer_discover.py', 'plugins/modules/printer_facts.py',
                 'plugins/modules/printer_restore.py', 'roles/printer_fleet/tasks/main.yml',
                 'roles/printer_fleet/meta/argument_specs.yml', 'meta/runtime.yml',
                 'LICENSE', 'CHANGELOG.rst', 'changelogs/changelog.yaml'):
        assert name in names
    assert not any('__pycache__' in n or n.endswith('.pyc') for n in names)
    # The changelog has an entry for the version built.
    with open(os.path.join(COLLECTION, 'changelogs', 'changelog.yaml')) as f:
        assert galaxy['version'] in yaml.safe_load(f)['releases']
    assert manifest['collection_info']['version'] == galaxy['version']
    assert {'tools', 'linux', 'windows', 'infrastructure'} <= set(
        manifest['collection_info']['tags'])


PLAYBOOK = '''
- name: Use the installed collection
  hosts: localhost
  gather_facts: false
  tasks:
    - name: Compare two printers with a template on the control node
      kqstgsav.printers.printer_fleet:
        action: diff
        printers:
          - {name: front-desk, host: 127.0.0.1}
          - {name: kitchen, port: "tcp:127.0.0.1:9101"}
        src: template.BAK
        clone: true
        executable: "{{ fake }}"
      register: drift

    - name: Read a printer's facts
      kqstgsav.printers.printer_facts:
        host: 127.0.0.1
        name: front-desk
        executable: "{{ fake }}"
      register: facts

    - name: Print both
      ansible.builtin.debug:
        msg: "{{ {'drift': drift, 'facts': facts, 'fact': ansible_facts.kqstgsav_printer_front_desk} | to_json }}"
'''


def test_tarball_installs_and_runs_a_playbook_from_there(tarball, tmp_path, fake):
    scratch = tmp_path / 'collections'
    home = tmp_path / 'home'
    run = subprocess.run(['ansible-galaxy', 'collection', 'install', str(tarball), '-p',
                          str(scratch)], env=ansible_env(home), capture_output=True, text=True)
    assert run.returncode == 0, run.stdout + run.stderr
    installed = scratch / 'ansible_collections' / 'kqstgsav' / 'printers'
    assert (installed / 'plugins' / 'modules' / 'printer_fleet.py').is_file()

    fake.respond('fleet diff', {'fleet': {'kitchen': {'equal': False, 'differences': [
        {'name': 'memory switch 05', 'printer': '00101000', 'file': '10000001'}]}}})
    fake.respond('facts', {'json': {'exit_code': 0, 'message': 'ok', 'cause': None,
                                    'port': 'tcp:127.0.0.1:9100', 'model': 'KQ-v42',
                                    'serial': 'K42-0001'}})
    play = tmp_path / 'play'
    play.mkdir()
    (play / 'template.BAK').write_bytes(make_backup(b'settings'))
    (play / 'site.yml').write_text(PLAYBOOK)
    # Only the scratch folder holds the collection: not this source tree.
    env = ansible_env(home, ANSIBLE_COLLECTIONS_PATH=str(scratch),
                      ANSIBLE_STDOUT_CALLBACK='ansible.posix.json',
                      ANSIBLE_LOCALHOST_WARNING='0', ANSIBLE_INVENTORY_UNPARSED_WARNING='0')
    run = subprocess.run(['ansible-playbook', '-i', 'localhost,', '-c', 'local',
                          '-e', 'ansible_python_interpreter=/usr/bin/python3',
                          '-e', 'fake=' + fake.executable, 'site.yml'],
                         cwd=str(play), env=env, capture_output=True, text=True)
    assert run.returncode == 0, run.stdout + run.stderr
    tasks = json.loads(run.stdout)['plays'][0]['tasks']
    shown = json.loads(tasks[-1]['hosts']['localhost']['msg'])
    drift = shown['drift']
    assert [(p['name'], p['status']) for p in drift['printers']] == [
        ('front-desk', 'equal'), ('kitchen', 'differs')]
    assert drift['changed'] is False
    # The template went to the managed host for the task alone.
    (call,) = fake.calls('fleet diff')
    staged = call[call.index('--file') + 1]
    assert os.path.basename(staged) == 'template.BAK' and not os.path.exists(staged)
    assert call[call.index('--inventory') + 1].startswith(os.path.dirname(staged))
    assert shown['facts']['serial'] == 'K42-0001'
    assert shown['fact']['model'] == 'KQ-v42'
