"""The documentation that ansible-doc shows matches what each module takes."""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import json
import os
import shutil
import subprocess

import pytest
import yaml

from ansible.module_utils.basic import FILE_COMMON_ARGUMENTS
from ansible_collections.kqstgsav.printers.plugins.modules import (
    printer_backup,
    printer_discover,
    printer_facts,
    printer_fleet,
    printer_restore,
)
from conftest import COLLECTIONS_ROOT

MODULES = {
    'printer_backup': printer_backup,
    'printer_discover': printer_discover,
    'printer_facts': printer_facts,
    'printer_fleet': printer_fleet,
    'printer_restore': printer_restore,
}


@pytest.fixture(scope='module')
def docs(tmp_path_factory):
    """ansible-doc --json of every module, keyed by module name."""
    if shutil.which('ansible-doc') is None:
        pytest.skip('ansible-doc is not installed')
    home = tmp_path_factory.mktemp('ansible-home')
    env = dict(os.environ, ANSIBLE_COLLECTIONS_PATH=COLLECTIONS_ROOT, ANSIBLE_HOME=str(home),
               ANSIBLE_LOCAL_TEMP=str(home / 'tmp'))
    names = ['kqstgsav.printers.' + name for name in sorted(MODULES)]
    run = subprocess.run(['ansible-doc', '--json', '-t', 'module'] + names, env=env,
                         capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    assert '[WARNING]' not in run.stderr, run.stderr
    return dict((k.split('.')[-1], v) for k, v in json.loads(run.stdout).items())


def spec_of(name):
    spec = dict(MODULES[name].ARGUMENT_SPEC)
    if name in ('printer_backup', 'printer_fleet'):
        spec.update(FILE_COMMON_ARGUMENTS)
    return spec


@pytest.mark.parametrize('name', sorted(MODULES))
def test_documented_options_are_the_argument_spec(docs, name):
    assert_options_match(docs[name]['doc']['options'], spec_of(name))


def assert_options_match(documented, spec, where=''):
    assert sorted(documented) == sorted(spec), where
    for option, argument in spec.items():
        doc = documented[option]
        assert doc.get('type', 'str') == argument.get('type', 'str'), where + option
        assert bool(doc.get('required')) == bool(argument.get('required')), where + option
        assert doc.get('default') == argument.get('default'), where + option
        assert doc.get('elements') == argument.get('elements'), where + option
        if 'options' in argument:
            assert_options_match(doc['suboptions'], argument['options'], option + '.')


@pytest.mark.parametrize('name', sorted(MODULES))
def test_examples_use_the_documented_options(docs, name):
    documented = set(docs[name]['doc']['options'])
    tasks = yaml.safe_load(docs[name]['examples'])
    calls = [t['kqstgsav.printers.' + name] for t in tasks if 'kqstgsav.printers.' + name in t]
    assert calls, 'no example calls the module by its full name'
    for call in calls:
        assert set(call) <= documented
        required = [o for o, a in spec_of(name).items() if a.get('required')]
        assert set(required) <= set(call)


@pytest.mark.parametrize('name', sorted(MODULES))
def test_return_values_are_documented(docs, name):
    returned = docs[name]['return']
    assert 'cause' in returned and 'message' in returned

    def check(values, where):
        for key, value in values.items():
            assert value.get('description'), where + key
            assert value.get('type'), where + key
            assert 'sample' in value, where + key
            if value['type'] == 'list' and 'contains' in value:
                assert value.get('elements') == 'dict', where + key
            check(value.get('contains') or {}, where + key + '.')
    check(returned, '')


# What each module puts in its result on success, beside Ansible's own keys.
RESULT_KEYS = {
    'printer_facts': ['port', 'model', 'firmware', 'serial', 'information', 'settings_digest',
                      'settings_count', 'fact_name', 'ansible_facts', 'message', 'exit_code',
                      'cause'],
    'printer_discover': ['printers', 'message', 'cause'],
}


@pytest.mark.parametrize('name', sorted(RESULT_KEYS))
def test_every_key_a_module_returns_is_documented(docs, fake, run_module, name):
    fake.respond('facts', {'json': {'exit_code': 0, 'message': 'ok', 'cause': None}})
    fake.respond('discover', {'json': {'exit_code': 0, 'message': 'ok', 'cause': None,
                                       'printers': []}})
    result = run_module(MODULES[name], {'host': '10.0.0.5', 'executable': fake.executable}
                        if name == 'printer_facts' else {'targets': ['10.0.0.5'],
                                                         'executable': fake.executable})
    returned = set(result) - {'changed', 'failed', 'invocation', 'warnings', 'deprecations'}
    assert returned == set(RESULT_KEYS[name])
    assert returned <= set(docs[name]['return'])
