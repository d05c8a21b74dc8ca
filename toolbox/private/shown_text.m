function list = shown_text(caller, list)
% SHOWN_TEXT  Names and titles as a figure can draw them, one line each.
%
%   LIST = SHOWN_TEXT(CALLER, LIST) takes a cell of char rows and returns
%   them with every control character written out (\n, \t, \xHH), so that
%   one name stays one line. In Octave, a character that no installed font
%   can draw is written as <U+XXXX> instead of the box, or the outsized
%   fallback glyph, the renderer would put there, and one warning
%   CALLER:missingGlyphs names the first such character and the font to
%   install: the renderer would otherwise warn once per character drawn.
  for i = 1:numel(list)
    list{i} = printable(list{i});
  end
  if ~exist('OCTAVE_VERSION', 'builtin')
    return;
  end
  joined = double([list{:}]);
  starts = find(joined >= 192);
  if isempty(starts)
    return;
  end
  % Each character other than ASCII once: its lead byte says how many
  % bytes it has.
  lead = joined(starts);
  ends = min(starts + 1 + (lead >= 224) + (lead >= 240), numel(joined));
  others = unique(arrayfun(@(a, b) char(joined(a:b)), starts, ends, 'UniformOutput', false));
  missing = missing_glyphs([others{:}]);
  if isempty(missing)
    return;
  end
  for m = missing
    utf8 = code_to_utf8(m);
    for i = 1:numel(list)
      list{i} = strrep(list{i}, utf8, sprintf('<U+%04X>', m));
    end
  end
  warning([caller ':missingGlyphs'], ['%s: no installed font draws %s (U+%04X)%s; the figure ' ...
          'shows such characters as <U+XXXX>. Install a font that covers them (for CJK, ' ...
          'Debian''s fonts-wqy-microhei or fonts-noto-cjk).'], caller, code_to_utf8(missing(1)), ...
          missing(1), more_text(numel(missing) - 1));
end

function s = printable(s)
  codes = double(s);
  if ~any(codes < 32 | codes == 127)
    return;
  end
  out = cell(1, numel(s));
  for c = 1:numel(s)
    if codes(c) == 10
      out{c} = '\n';
    elseif codes(c) == 9
      out{c} = '\t';
    elseif codes(c) < 32 || codes(c) == 127
      out{c} = sprintf('\\x%02X', codes(c));
    else
      out{c} = s(c);
    end
  end
  s = [out{:}];
end

function missing = missing_glyphs(bytes)
  % Octave's text renderer finds fonts through fontconfig as gnuplot's
  % cairo terminal does: a character it cannot draw is one they both lack.
  % As an error, its warning names the character; each is replaced in the
  % probe and the rest tried again.
  missing = [];
  state = warning('query', 'Octave:missing-glyph');
  f = figure('Visible', 'off', 'HandleVisibility', 'off');
  cleanup = onCleanup(@() restore(f, state));
  ax = axes('Parent', f);
  warning('error', 'Octave:missing-glyph');
  probe = bytes;
  while ~isempty(probe)
    try
      delete(text('Parent', ax, 'String', probe, 'Interpreter', 'none'));
      return;
    catch err
      code = regexp(err.message, 'glyph for character ''([0-9a-fA-F]+)''', 'tokens', 'once');
      if isempty(code)
        return;
      end
      missing(end + 1) = hex2dec(code{1}); %#ok<AGROW>
      probe = strrep(probe, code_to_utf8(missing(end)), '');
      if numel(missing) > 10000
        return;
      end
    end
  end
end

function restore(f, state)
  warning(state.state, 'Octave:missing-glyph');
  delete(f);
end

function t = more_text(n)
  t = '';
  if n > 0
    t = sprintf(' and %d other character(s)', n);
  end
end

function s = code_to_utf8(c)
  if c < 128
    s = char(c);
  elseif c < 2048
    s = char([192 + floor(c / 64), 128 + mod(c, 64)]);
  elseif c < 65536
    s = char([224 + floor(c / 4096), 128 + mod(floor(c / 64), 64), 128 + mod(c, 64)]);
  else
    s = char([240 + floor(c / 262144), 128 + mod(floor(c / 4096), 64), ...
              128 + mod(floor(c / 64), 64), 128 + mod(c, 64)]);
  end
end
