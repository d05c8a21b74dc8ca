function figure_title(f, lines, width, height, top)
% FIGURE_TITLE  The LINES of a figure's title, centred in its top TOP pixels.
%
%   FIGURE_TITLE(F, LINES, WIDTH, HEIGHT, TOP): F is WIDTH-by-HEIGHT pixels;
%   the title's axes are tagged 'title'. No lines, no title.
  if isempty(lines)
    return;
  end
  ax = axes('Parent', f, 'Position', [0, 1 - top / height, 1, (top - 4) / height], ...
            'Visible', 'off', 'XLim', [0, 1], 'YLim', [0, 1], 'Tag', 'title');
  text('Parent', ax, 'Position', [0.5, 0.5], 'String', lines, 'Interpreter', 'none', ...
       'FontSize', 12, 'HorizontalAlignment', 'center', 'VerticalAlignment', 'middle');
end
