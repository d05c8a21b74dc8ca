function restore = gnuplot_text(f)
% GNUPLOT_TEXT  Escapes the text of figure F for gnuplot, which reads it as quoted strings.
%
%   RESTORE = GNUPLOT_TEXT(F): when Octave draws F through gnuplot, every
%   text object (titles and labels included) that has the 'none'
%   interpreter gets its String with \ and " escaped: Octave writes the
%   text into gnuplot's commands between double quotes as it is, so a " or
%   a backslash would end or change the string, and lines go on one
%   string with gnuplot's \n between them. RESTORE() puts the
%   original text back. Other toolkits and MATLAB draw the text as it is;
%   there RESTORE does nothing.
  handles = [];
  raw = {};
  if exist('OCTAVE_VERSION', 'builtin') && strcmp(get(f, '__graphics_toolkit__'), 'gnuplot')
    handles = findall(f, 'Type', 'text');
    handles = handles(strcmp(get(handles, 'Interpreter'), 'none'));
    raw = get(handles, 'String');
    if ~iscell(raw)
      raw = {raw};
    end
    for i = 1:numel(handles)
      set(handles(i), 'String', escape(raw{i}));
    end
  end
  restore = @() put_back(handles, raw);
end

function s = escape(s)
  % Lines (a cell, or rows of char) become one string with gnuplot's \n
  % between them: Octave would join them with a raw newline, which ends
  % gnuplot's command in the middle of the string.
  if ischar(s) && size(s, 1) > 1
    s = cellstr(s);
  end
  if iscell(s)
    lines = cellfun(@escape, s(:).', 'UniformOutput', false);
    lines(2, :) = {'\n'};   % not strjoin, which would turn its \n into a newline
    s = [lines{1:end - 1}];
  elseif ischar(s)
    s = strrep(strrep(strrep(s, '\', '\\'), '"', '\"'), char(10), '\n');
  end
end

function put_back(handles, raw)
  for i = 1:numel(handles)
    if ishandle(handles(i))
      set(handles(i), 'String', raw{i});
    end
  end
end
