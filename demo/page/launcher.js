// The Kavrenor launcher page. The launcher calls the global functions defined at the
// end of this file; the page answers only through window.external.invoke, with a
// bare command ("play") or a JSON call ({"function": ..., "parameters": ...}).
'use strict';

(function () {
  const $ = (id) => document.getElementById(id);

  function send(message) {
    if (window.external && typeof window.external.invoke === 'function') {
      window.external.invoke(message);
    }
  }
  function call(name, parameters) {
    send(JSON.stringify({ function: name, parameters: parameters }));
  }

  // The headless demo drives the page by itself and reports to its server through
  // requests nobody answers: only the server's access log sees them.
  const autoMode = new URLSearchParams(window.location.search).get('demo') === 'auto';
  function reportEvent(path) {
    if (!autoMode) return;
    try {
      fetch(path).catch(() => {});
    } catch (e) {
      // A page without fetch still plays; the log line is lost.
    }
  }

  // ---- Formatting -------------------------------------------------------------

  function plural(count, one, many) {
    return count + ' ' + (count === 1 ? one : many);
  }

  // Megabytes of 10^6 bytes, as download tools show them.
  function formatSpeed(bytesPerSecond) {
    const megabytes = bytesPerSecond / 1e6;
    return (megabytes >= 100 ? megabytes.toFixed(0) : megabytes.toFixed(1)) + ' MB/s';
  }

  function formatDuration(seconds) {
    const total = Math.max(1, Math.round(seconds));
    if (total < 60) return total + ' s';
    const minutes = Math.floor(total / 60);
    if (minutes < 60) {
      const rest = total % 60;
      return minutes + ' min' + (rest ? ' ' + rest + ' s' : '');
    }
    const hours = Math.floor(minutes / 60);
    const restMinutes = minutes % 60;
    return hours + ' h' + (restMinutes ? ' ' + restMinutes + ' min' : '');
  }

  // ---- Progress -----------------------------------------------------------------

  // The launcher reports whole files done, so the time left follows the pace of the
  // files finished since the phase began.
  const phase = { name: null, startedAt: 0 };

  function enterPhase(name) {
    if (phase.name !== name) {
      phase.name = name;
      phase.startedAt = Date.now();
    }
  }

  function timeLeft(done, total) {
    if (total === 0 || done >= total) return '';
    if (done === 0) return 'Estimating time left…';
    const elapsed = (Date.now() - phase.startedAt) / 1000;
    if (elapsed <= 0) return 'Estimating time left…';
    return 'About ' + formatDuration((elapsed / done) * (total - done)) + ' left';
  }

  function setBar(fraction) {
    const percent = Math.round(Math.min(1, Math.max(0, fraction)) * 1000) / 10;
    $('progress-fill').style.width = percent + '%';
    $('progress').setAttribute('aria-valuenow', String(percent));
  }

  function setStatus(phaseText, detailText) {
    if (cancelling) {
      phaseText = 'Cancelling';
      detailText = 'Stopping the update…';
    }
    $('phase').textContent = phaseText;
    $('detail').textContent = detailText;
  }

  function setMeta(count, speed, eta) {
    $('count').textContent = count;
    $('speed').textContent = speed;
    $('eta').textContent = eta;
  }

  function clearError() {
    $('error').hidden = true;
    $('error-title').textContent = '';
    $('error-causes').textContent = '';
  }

  // Error texts arrive as a chain, outermost first, joined by ": ". The first link
  // says what failed; the rest say why, one per line.
  function showError(text) {
    const links = String(text).split(': ');
    $('error-title').textContent = links[0];
    const causes = $('error-causes');
    causes.textContent = '';
    for (const link of links.slice(1)) {
      const item = document.createElement('li');
      item.textContent = link;
      causes.appendChild(item);
    }
    $('error').hidden = false;
  }

  // ---- Update state -------------------------------------------------------------

  let updating = false;
  // Set from the player's cancel until the launcher reports the update's end, so
  // that progress still arriving does not hide that the cancel was heard.
  let cancelling = false;
  let autoPlayed = false;

  function setUpdating(value) {
    updating = value;
    document.body.classList.toggle('updating', value);
    $('update').textContent = value ? 'Cancel update' : 'Start update';
    $('play').disabled = value;
    if (!value) {
      phase.name = null;
      cancelling = false;
    }
  }

  let noticeTimer = 0;
  function notify(text) {
    const notice = $('notice');
    notice.textContent = text;
    notice.classList.add('visible');
    clearTimeout(noticeTimer);
    noticeTimer = setTimeout(() => notice.classList.remove('visible'), 4000);
  }

  function startUpdate() {
    clearError();
    document.body.classList.remove('ready');
    setUpdating(true);
    setStatus('Checking for updates', 'Asking the patch server what is new…');
    setBar(0);
    setMeta('', '', '');
    send('start_update');
  }

  // ---- Settings -----------------------------------------------------------------

  const LEVELS = ['Low', 'Medium', 'High'];

  // Every option of the game's options file, by the name the launcher uses for it.
  const GROUPS = [
    {
      id: 'graphics',
      title: 'Graphics',
      fields: [
        { kind: 'resolution', label: 'Window size' },
        { kind: 'device', label: 'Graphics device' },
        { name: 'render', kind: 'choice', label: 'Renderer', choices: ['Standard', 'Alternative'] },
        { name: 'texture', kind: 'choice', label: 'Texture detail', choices: LEVELS },
        { name: 'sprite', kind: 'choice', label: 'Sprite detail', choices: LEVELS },
        { name: 'fullscreen', kind: 'switch', label: 'Full screen' },
        { name: 'trilinear', kind: 'switch', label: 'Trilinear filtering' },
        { name: 'lightmap', kind: 'switch', label: 'Light maps' },
        { name: 'fog', kind: 'switch', label: 'Fog' },
        { name: 'effect', kind: 'switch', label: 'Skill effects' },
        { name: 'mineffect', kind: 'switch', label: 'Reduced effects' },
        { name: 'aura', kind: 'switch', label: 'Auras' },
        { name: 'quake', kind: 'switch', label: 'Screen shake' },
      ],
    },
    {
      id: 'sound',
      title: 'Sound',
      fields: [
        { name: 'bgm', kind: 'switch', label: 'Music' },
        { name: 'bgm_volume', kind: 'range', label: 'Music volume', min: 0, max: 127 },
        { name: 'sound', kind: 'switch', label: 'Sound effects' },
        { name: 'effect_volume', kind: 'range', label: 'Effects volume', min: 0, max: 127 },
        { name: 'pm_sound', kind: 'switch', label: 'Chime on a private message' },
      ],
    },
    {
      id: 'interface',
      title: 'Interface',
      fields: [
        { name: 'hud_show', kind: 'switch', label: 'Show the Kavrenor HUD' },
        { name: 'hud_alpha', kind: 'range', label: 'HUD opacity', min: 20, max: 100, unit: '%' },
        { name: 'mouse_lock', kind: 'switch', label: 'Keep the mouse in the window' },
        { name: 'noctrl', kind: 'switch', label: 'Attack without holding Ctrl' },
        { name: 'noshift', kind: 'switch', label: 'Target without holding Shift' },
        { name: 'snap', kind: 'switch', label: 'Snap to monsters when attacking' },
        { name: 'skillsnap', kind: 'switch', label: 'Snap skills to targets' },
        { name: 'itemsnap', kind: 'switch', label: 'Snap to items when picking up' },
        { name: 'monsterhp', kind: 'switch', label: 'Monster health bars' },
        { name: 'miss', kind: 'switch', label: 'Show misses' },
        { name: 'skillfail', kind: 'switch', label: 'Show failed skills' },
        { name: 'loginout', kind: 'switch', label: 'Friends logging in and out' },
        { name: 'emblem', kind: 'switch', label: 'Guild emblems' },
        { name: 'notrade', kind: 'switch', label: 'Refuse trade requests' },
        { name: 'auto_pm', kind: 'switch', label: 'Open private messages automatically' },
      ],
    },
  ];

  const fieldsByName = {};

  function fieldRow(field) {
    const row = document.createElement('div');
    row.className = 'field field-' + field.kind;
    const id = 'option-' + (field.name || field.kind);
    const label = document.createElement('label');
    label.htmlFor = id;
    label.textContent = field.label;
    let input;
    if (field.kind === 'switch') {
      input = document.createElement('input');
      input.type = 'checkbox';
      input.setAttribute('role', 'switch');
      row.appendChild(input);
      row.appendChild(label);
    } else if (field.kind === 'range') {
      input = document.createElement('input');
      input.type = 'range';
      input.min = field.min;
      input.max = field.max;
      const output = document.createElement('output');
      output.htmlFor = id;
      output.id = id + '-value';
      const show = () => (output.textContent = input.value + (field.unit || ''));
      input.addEventListener('input', show);
      field.refresh = show;
      row.appendChild(label);
      row.appendChild(input);
      row.appendChild(output);
    } else {
      input = document.createElement('select');
      (field.choices || []).forEach((text, value) => input.add(new Option(text, String(value))));
      row.appendChild(label);
      row.appendChild(input);
    }
    input.id = id;
    if (field.name) input.name = field.name;
    field.input = input;
    fieldsByName[field.name || field.kind] = field;
    return row;
  }

  function selectTab(tab, focus) {
    for (const other of document.querySelectorAll('[role="tab"]')) {
      const chosen = other === tab;
      other.setAttribute('aria-selected', String(chosen));
      other.tabIndex = chosen ? 0 : -1;
      $(other.getAttribute('aria-controls')).hidden = !chosen;
    }
    if (focus) tab.focus();
  }

  function buildSettings() {
    const tabs = $('tabs');
    const body = $('settings-body');
    for (const group of GROUPS) {
      const tab = document.createElement('button');
      tab.type = 'button';
      tab.id = 'tab-' + group.id;
      tab.setAttribute('role', 'tab');
      tab.setAttribute('aria-controls', 'group-' + group.id);
      tab.textContent = group.title;
      tab.addEventListener('click', () => selectTab(tab, false));
      tabs.appendChild(tab);

      const panel = document.createElement('fieldset');
      panel.id = 'group-' + group.id;
      panel.className = 'group';
      panel.setAttribute('role', 'tabpanel');
      panel.setAttribute('aria-labelledby', tab.id);
      const legend = document.createElement('legend');
      legend.textContent = group.title;
      panel.appendChild(legend);
      for (const field of group.fields) panel.appendChild(fieldRow(field));
      body.appendChild(panel);
    }
    // Arrow keys move between tabs, as in any tab list.
    tabs.addEventListener('keydown', (event) => {
      const all = Array.from(tabs.children);
      const at = all.indexOf(document.activeElement);
      if (at < 0) return;
      const step = { ArrowRight: 1, ArrowDown: 1, ArrowLeft: -1, ArrowUp: -1 }[event.key];
      let next = null;
      if (step) next = all[(at + step + all.length) % all.length];
      if (event.key === 'Home') next = all[0];
      if (event.key === 'End') next = all[all.length - 1];
      if (next) {
        event.preventDefault();
        selectTab(next, true);
      }
    });
    selectTab(tabs.firstChild, false);
  }

  function setSettingsBusy(text) {
    $('settings-state').textContent = text;
    $('settings-body').classList.toggle('loading', Boolean(text));
    for (const group of document.querySelectorAll('.group')) group.disabled = Boolean(text);
    $('settings-save').disabled = Boolean(text);
  }

  function setSettingsError(text) {
    $('settings-error').textContent = text;
  }

  function openSettings() {
    const dialog = $('settings-dialog');
    setSettingsError('');
    setSettingsBusy('Loading settings…');
    if (!dialog.open) dialog.showModal();
    $('settings-cancel').focus();
    call('get_settings', null);
  }

  function closeSettings() {
    const dialog = $('settings-dialog');
    if (dialog.open) dialog.close();
    $('settings').focus();
  }

  function resolutionText(pair) {
    return pair[0] + ' × ' + pair[1];
  }

  function fillSettings(state) {
    const options = state.options || {};
    for (const name of Object.keys(fieldsByName)) {
      const field = fieldsByName[name];
      if (!field.name || !(name in options)) continue;
      const value = Number(options[name]);
      if (field.kind === 'switch') field.input.checked = value !== 0;
      else field.input.value = String(value);
      if (field.refresh) field.refresh();
    }

    const resolution = fieldsByName.resolution.input;
    resolution.textContent = '';
    for (const pair of state.resolutions || []) {
      resolution.add(new Option(resolutionText(pair), pair[0] + 'x' + pair[1]));
    }
    resolution.value = options.width + 'x' + options.height;

    const device = fieldsByName.device.input;
    device.textContent = '';
    for (const offered of state.devices || []) {
      device.add(new Option(offered.name || 'Default graphics device', offered.id));
    }
    device.value = state.device;
    // A device the system no longer offers is kept until the player picks another.
    if (device.value !== state.device && state.device) {
      device.add(new Option('Saved device', state.device));
      device.value = state.device;
    }
  }

  // Every value of the form, as the launcher's settings take them: integers by
  // option name, and the chosen device's id.
  function settingsValues() {
    const values = {};
    for (const name of Object.keys(fieldsByName)) {
      const field = fieldsByName[name];
      if (!field.name) continue;
      values[name] =
        field.kind === 'switch' ? (field.input.checked ? 1 : 0) : parseInt(field.input.value, 10);
    }
    const size = fieldsByName.resolution.input.value.split('x');
    if (size.length === 2) {
      values.width = parseInt(size[0], 10);
      values.height = parseInt(size[1], 10);
    }
    if (fieldsByName.device.input.value) values.device = fieldsByName.device.input.value;
    return values;
  }

  // ---- Wiring -------------------------------------------------------------------

  function wire() {
    $('play').addEventListener('click', () => send('play'));
    $('update').addEventListener('click', () => {
      if (updating) {
        send('cancel_update');
        cancelling = true;
        setStatus('Cancelling', 'Stopping the update…');
      } else {
        startUpdate();
      }
    });
    $('manual-patch').addEventListener('click', () => send('manual_patch'));
    $('settings').addEventListener('click', openSettings);
    $('minimize').addEventListener('click', () => send('minimize'));
    $('close').addEventListener('click', () => send('exit'));

    // The window has no frame of its own: its title area moves it.
    $('titlebar').addEventListener('mousedown', (event) => {
      if (event.button !== 0 || event.target.closest('button')) return;
      event.preventDefault();
      send('drag_window');
    });

    $('settings-cancel').addEventListener('click', closeSettings);
    $('settings-dialog').addEventListener('cancel', (event) => {
      event.preventDefault();
      closeSettings();
    });
    $('settings-form').addEventListener('submit', (event) => {
      event.preventDefault();
      setSettingsError('');
      setSettingsBusy('Saving…');
      call('save_settings', settingsValues());
    });
  }

  // ---- The launcher's calls ----------------------------------------------------

  // One step of a phase: `done` of `total` patches, at `speed` bytes a second when known.
  function showProgress(name, title, detail, done, total, speed) {
    enterPhase(name);
    setUpdating(true);
    clearError();
    setStatus(title, detail);
    setBar(total === 0 ? 1 : done / total);
    setMeta(
      total === 0 ? '' : done + ' of ' + plural(total, 'patch', 'patches'),
      speed > 0 ? formatSpeed(speed) : '',
      timeLeft(done, total),
    );
  }

  window.patchingStatusDownloading = function (downloaded, total, bytesPerSecond) {
    const detail =
      total === 0 ? 'Nothing new to download.' : 'Fetching what changed since your last update.';
    showProgress('download', 'Downloading patches', detail, downloaded, total, bytesPerSecond);
  };

  window.patchingStatusInstalling = function (applied, total) {
    const detail = total === 0 ? 'Nothing to install.' : 'Writing the new files into the client.';
    showProgress('install', 'Installing patches', detail, applied, total, 0);
  };

  window.patchingStatusReady = function () {
    setUpdating(false);
    clearError();
    setStatus('Ready to play', 'Your client is up to date.');
    setBar(1);
    setMeta('', '', '');
    document.body.classList.add('ready');
    $('play').focus();
    if (autoMode && !autoPlayed) {
      autoPlayed = true;
      reportEvent('events/ready');
      setTimeout(() => send('play'), 3000);
    }
  };

  window.patchingStatusError = function (text) {
    setUpdating(false);
    setMeta('', '', '');
    if (text === 'Patching was canceled') {
      clearError();
      setStatus('Update cancelled', 'Start it again whenever you like.');
      setBar(0);
    } else {
      setStatus('The update did not finish', 'See below for what went wrong.');
      showError(text);
    }
    reportEvent('events/error?text=' + encodeURIComponent(text));
  };

  window.patchingStatusPatchApplied = function (fileName) {
    clearError();
    setStatus('Patch applied', fileName + ' is installed.');
    setBar(1);
    setMeta('', '', '');
  };

  window.notificationInProgress = function () {
    setUpdating(true);
    notify('An update is already running: wait for it or cancel it.');
  };

  window.setupLoaded = function (state) {
    if (!state || typeof state !== 'object') {
      setSettingsBusy('The settings could not be read.');
      return;
    }
    fillSettings(state);
    setSettingsBusy('');
  };

  window.setupFailed = function (text) {
    setSettingsBusy('The settings could not be read.');
    setSettingsError(text);
  };

  window.setupSaved = function (saved, text) {
    if (saved) {
      setSettingsBusy('');
      closeSettings();
      notify('Settings saved.');
    } else {
      setSettingsBusy('');
      setSettingsError(text);
    }
  };

  function start() {
    buildSettings();
    wire();
    if (autoMode) startUpdate();
  }

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
})();
