function opts = demo_options(caller, defaults, args)
% DEMO_OPTIONS  Name-value options of a demo over its defaults.
%   OPTS = DEMO_OPTIONS(CALLER, DEFAULTS, ARGS) sets the field of the struct
%   DEFAULTS named by each name of ARGS = {name, value, ...}; an odd count
%   or a name DEFAULTS lacks raises CALLER:options.
  opts = defaults;
  if mod(numel(args), 2) ~= 0
    error([caller ':options'], 'options come in name, value pairs');
  end
  for i = 1:2:numel(args)
    name = args{i};
    if ~ischar(name) || ~isfield(opts, name)
      error([caller ':options'], 'unknown option %s; the options are %s', char(name), ...
            strjoin(fieldnames(defaults).', ', '));
    end
    opts.(name) = args{i + 1};
  end
end
