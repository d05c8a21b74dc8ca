function test_help_examples(moduleDir, sourceDir, binaryDir) %#ok<INUSD>
% Every "Example:" block in the help of the toolbox's functions runs as a
% user would paste it (in a folder of its own, TMPDIR pointing there, figures
% invisible, a fixed seed), and every fit it makes is sparse: some edges,
% and fewer than half of the possible pairs in each layer, so the example's
% weights are on the scale of its data.
T = harness();
addpath(fullfile(sourceDir, 'toolbox'));
addpath(moduleDir);
here = pwd();
oldTmp = getenv('TMPDIR');
work = tempname();
mkdir(work);
setenv('TMPDIR', work);
cd(work);
set(0, 'defaultfigurevisible', 'off');
files = dir(fullfile(sourceDir, 'toolbox', '*.m'));
ran = {};
for f = reshape({files.name}, 1, [])
  name = f{1}(1:end - 2);
  code = example_code(get_help_text(name));
  if isempty(code)
    continue;
  end
  ran{end + 1} = name; %#ok<AGROW>
  randn('state', 19);
  rand('twister', 19);
  [ok, message, vars] = run_example(code);
  close all;
  T.ok(ok, sprintf('help %s: the example runs (%s)', name, message));
  if ~ok
    continue;
  end
  fits = {};
  for v = fieldnames(vars).'
    x = vars.(v{1});
    if isstruct(x) && isscalar(x) && isfield(x, 'fit') && isfield(x, 'lambda1Max')
      x = x.fit;
    end
    if isstruct(x) && isscalar(x) && isfield(x, 'Theta') && isfield(x, 'edges')
      fits{end + 1} = x; %#ok<AGROW>
    end
  end
  for i = 1:numel(fits)
    p = size(fits{i}.Theta, 1);
    pairs = p * (p - 1) / 2;
    T.ok(all(fits{i}.edges > 0) && all(fits{i}.edges < pairs / 2), ...
         sprintf('help %s: a sparse answer, edges %s of %d pairs', name, int2str(fits{i}.edges), pairs));
  end
end
cd(here);
setenv('TMPDIR', oldTmp);
remove_tree(work);
for must = {'fused_precision', 'fused_precision_path', 'plot_fused_graphs', 'plot_fused_path', ...
            'fused_edges', 'fused_export', 'fused_covariance', 'fused_partial_correlation'}
  T.ok(any(strcmp(ran, must{1})), ['help ' must{1} ' has an example, and it ran']);
end
T.finish();
end

function code = example_code(text)
% The lines indented under a line "Example:" (or "Example (...):"), up to
% the first blank or less indented line, with the common indent removed.
code = '';
lines = strsplit(text, "\n");
at = find(~cellfun(@isempty, regexp(lines, '^\s*Example\>.*:\s*$', 'once')), 1);
if isempty(at)
  return;
end
indent = numel(regexp(lines{at}, '^\s*', 'match', 'once'));
block = {};
for i = at + 1:numel(lines)
  line = lines{i};
  lead = numel(regexp(line, '^\s*', 'match', 'once'));
  if isempty(strtrim(line)) || lead <= indent
    break;
  end
  block{end + 1} = line; %#ok<AGROW>
end
code = strjoin(block, "\n");
end

function [ok, message, vars] = run_example(code__)
% In a workspace of its own, so that the example sees no variable of ours.
vars = struct();
try
  evalc(code__);
  ok = true;
  message = 'no error';
catch err
  ok = false;
  message = sprintf('%s: %s', err.identifier, err.message);
  return;
end
for v = who().'
  if ~strcmp(v{1}, 'code__')
    vars.(v{1}) = eval(v{1});
  end
end
end
