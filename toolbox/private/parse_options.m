function opts = parse_options(fn, defaults, args)
% PARSE_OPTIONS  Name-value options against a struct of defaults.
%
%   OPTS = PARSE_OPTIONS(FN, DEFAULTS, ARGS) matches every name in the cell
%   ARGS = {name1, value1, ...} to a field of DEFAULTS, ignoring case, and
%   returns DEFAULTS with those fields replaced. An unknown or repeated
%   name, a name that is not text, or a missing value raises FN:badOption
%   naming it and listing the valid names. Values are checked by the caller.

  names = fieldnames(defaults);
  if mod(numel(args), 2) ~= 0
    error([fn ':badOption'], ...
          'options come in name, value pairs; the last name has no value. Valid names: %s.', valid(names));
  end
  opts = defaults;
  seen = {};
  for i = 1:2:numel(args)
    name = args{i};
    if ~ischar(name) || ~isrow(name)
      if isstring_scalar(name)
        name = char(name);
      else
        error([fn ':badOption'], ...
              'option name %d is a %s, not text; pass names such as ''Tolerance''. Valid names: %s.', ...
              (i + 1) / 2, class(name), valid(names));
      end
    end
    match = find(strcmpi(name, names));
    if isempty(match)
      error([fn ':badOption'], 'unknown option ''%s''. Valid names: %s.', name, valid(names));
    end
    canonical = names{match};
    if any(strcmp(seen, canonical))
      error([fn ':badOption'], 'option ''%s'' is given twice; pass it once.', canonical);
    end
    seen{end + 1} = canonical; %#ok<AGROW>
    opts.(canonical) = args{i + 1};
  end
end

function t = valid(names)
  t = strjoin(names.', ', ');
end

function tf = isstring_scalar(x)
  % MATLAB's string class; Octave 7 has none, so this is false there.
  tf = isa(x, 'string') && numel(x) == 1;
end
