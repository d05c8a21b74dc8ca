function f = open_figure(width, height, visible)
% OPEN_FIGURE  A figure of WIDTH-by-HEIGHT pixels that prints at that size.
%
%   F = OPEN_FIGURE(WIDTH, HEIGHT, VISIBLE)
%
%   The paper size is set at 72 pixels per inch, the resolution the PNG is
%   written at (SAVE_FIGURE), so what is laid out in pixels is what the file
%   shows. Octave without a display draws through gnuplot: that figure
%   alone gets it, the session's own toolkit stays as it is.

  onOff = {'off', 'on'};
  args = {'Visible', onOff{1 + logical(visible)}, 'Color', 'w'};
  if exist('OCTAVE_VERSION', 'builtin')
    kits = available_graphics_toolkits();
    headless = isempty(getenv('DISPLAY')) && isunix() && ~ismac();
    if (headless || ~any(strcmp(graphics_toolkit(), kits))) && any(strcmp(kits, 'gnuplot'))
      args = [args, {'__graphics_toolkit__', 'gnuplot'}];
    end
  end
  state = warning('off', 'Octave:gnuplot-graphics');
  cleanup = onCleanup(@() warning(state));
  f = figure(args{:});
  screen = [40, 40, width, height];
  set(f, 'Units', 'pixels', 'Position', screen, 'PaperUnits', 'inches', ...
      'PaperPositionMode', 'manual', 'PaperSize', [width, height] / 72, ...
      'PaperPosition', [0, 0, width, height] / 72);
end
