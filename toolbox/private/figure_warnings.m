function cleanup = figure_warnings()
% FIGURE_WARNINGS  Silences the text renderer's per-character warnings while a figure is drawn.
%
%   CLEANUP = FIGURE_WARNINGS() turns off Octave's warnings that a glyph is
%   missing or taken from a fallback font (once per character and text
%   object: hundreds for a figure of CJK names) and the note that gnuplot
%   draws the figure; they come back as they were when CLEANUP is cleared,
%   at the end of the drawing function. SHOWN_TEXT says once what a font
%   lacks instead.
  ids = {'Octave:missing-glyph', 'Octave:substituted-glyph', 'Octave:gnuplot-graphics'};
  state = warning();
  for i = 1:numel(ids)
    warning('off', ids{i});
  end
  cleanup = onCleanup(@() warning(state));
end
