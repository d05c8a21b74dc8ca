function save_figure(caller, f, file)
% SAVE_FIGURE  Write figure F to the PNG FILE at 72 pixels per inch.
%
%   SAVE_FIGURE(CALLER, F, FILE) raises CALLER:cannotWrite when the folder
%   is missing or the file cannot be written.

  folder = fileparts(file);
  if ~isempty(folder) && exist(folder, 'dir') ~= 7
    error([caller ':cannotWrite'], ...
          '%s: the folder of ''File'' (%s) does not exist; create it or pass another path.', ...
          caller, folder);
  end
  device = {'-dpng', '-r72'};
  if exist('OCTAVE_VERSION', 'builtin') && strcmp(get(f, '__graphics_toolkit__'), 'gnuplot')
    % gnuplot writes the PNG itself; -dpng would need Ghostscript.
    device = {'-dpngcairo'};
  end
  state = warning();
  warning('off', 'Octave:gnuplot-graphics');
  warning('off', 'print:nogs');
  cleanup = onCleanup(@() warning(state));
  if exist(file, 'file') == 2
    delete(file);   % so that a print that fails quietly cannot pass for a fresh file
  end
  restore = gnuplot_text(f);
  escaped = onCleanup(restore);
  try
    print(f, file, device{:});
  catch err
    error([caller ':cannotWrite'], '%s: could not write ''%s'': %s', caller, file, err.message);
  end
  info = dir(file);
  if isempty(info) || info.bytes == 0
    error([caller ':cannotWrite'], '%s: printing left no file at ''%s''; check the path.', ...
          caller, file);
  end
end
