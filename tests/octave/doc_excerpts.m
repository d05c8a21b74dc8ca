function varargout = doc_excerpts(what, varargin)
% DOC_EXCERPTS  The excerpts of program output in README.md and docs/*.md.
%
%   An excerpt is a fenced text block right after a marker line
%     <!-- output of PROGRAM -->                       every line it prints
%     <!-- output of PROGRAM: "Text" 3, "Other" 1 -->  segments of it
%   A segment "Text" N is the first line (at or after the previous segment)
%   that starts with Text once its leading blanks are dropped, and the N-1
%   lines after it. The block holds the segments, with a line "..." where
%   the output has lines between two of them. PROGRAM is
%     joint_estimation_demo   what make demo prints
%     leukemia_demo           what make demo-leukemia prints (needs R's export)
%     NAME                    the matlab block after <!-- example: NAME -->,
%                             run as pasted in a folder of its own
%
%   [E, EXAMPLES] = DOC_EXCERPTS('find', SOURCEDIR): the excerpts, one
%   struct each (file, line: the marker's, program, segments, lines: the
%   block as the file has it, first and last: the line numbers around it),
%   and the examples (a struct: name -> code).
%   OUT = DOC_EXCERPTS('run', PROGRAM, EXAMPLES, MODULEDIR, SOURCEDIR, WORK,
%   WORKERS): the lines PROGRAM prints (figures off; an example runs in
%   WORK/PROGRAM), or {} for leukemia_demo without the export in MODULEDIR.
%   LINES = DOC_EXCERPTS('select', OUT, SEGMENTS): the block of an excerpt.
%   M = DOC_EXCERPTS('mask', LINES): the lines with their timings masked,
%   the only part of an excerpt allowed to differ from a run.
%   DOC_EXCERPTS('update', MODULEDIR, SOURCEDIR, WORK, WORKERS) writes every
%   excerpt afresh from a run of its program (leaving those it cannot run as
%   they are, and saying so) and docs/quickstart_network.png from the
%   quickstart example's figure.
  switch what
    case 'find'
      [E, examples] = find_excerpts(varargin{:});
      varargout = {E, examples};
    case 'run'
      varargout = {run_program(varargin{:})};
    case 'select'
      varargout = {select_lines(varargin{:})};
    case 'mask'
      varargout = {mask_timings(varargin{:})};
    case 'update'
      update(varargin{:});
    otherwise
      error('doc_excerpts:badCall', 'unknown request ''%s''', what);
  end
end

function files = doc_files(sourceDir)
  docs = dir(fullfile(sourceDir, 'docs', '*.md'));
  files = [{fullfile(sourceDir, 'README.md')}, ...
           cellfun(@(f) fullfile(sourceDir, 'docs', f), {docs.name}, 'UniformOutput', false)];
end

function [E, examples] = find_excerpts(sourceDir)
  E = struct('file', {}, 'line', {}, 'program', {}, 'segments', {}, 'lines', {}, 'first', {}, 'last', {});
  examples = struct();
  for f = doc_files(sourceDir)
    text = strsplit(fileread(f{1}), "\n", 'CollapseDelimiters', false);
    for i = 1:numel(text)
      example = regexp(text{i}, '^<!-- example: (\w+) -->$', 'tokens', 'once');
      if ~isempty(example)
        [block, ~, ~] = fenced_block(text, i, 'matlab', f{1});
        examples.(example{1}) = strjoin(block, "\n");
        continue;
      end
      marker = regexp(text{i}, '^<!-- output of (\w+)(?:: (.*))? -->$', 'tokens', 'once');
      if isempty(marker)
        continue;
      end
      if numel(marker) < 2
        marker{2} = '';   % no segments: every line
      end
      segments = regexp(marker{2}, '"([^"]*)"\s+(\d+)', 'tokens');
      segments = cellfun(@(s) struct('text', s{1}, 'count', str2double(s{2})), segments);
      [block, first, last] = fenced_block(text, i, 'text', f{1});
      E(end + 1) = struct('file', f{1}, 'line', i, 'program', marker{1}, 'segments', segments, ...
                          'lines', {block}, 'first', first, 'last', last); %#ok<AGROW>
    end
  end
end

function [block, first, last] = fenced_block(text, marker, language, file)
  % The fenced block of LANGUAGE on the line after the marker.
  if marker + 1 > numel(text) || ~strcmp(text{marker + 1}, ['```' language])
    error('doc_excerpts:badMarker', '%s:%d: the marker is not followed by a ```%s block', ...
          file, marker, language);
  end
  last = find(strcmp(text(marker + 2:end), '```'), 1) + marker + 1;
  if isempty(last)
    error('doc_excerpts:badMarker', '%s:%d: the ```%s block is not closed', file, marker, language);
  end
  first = marker + 2;
  block = text(first:last - 1);
end

function lines = select_lines(out, segments)
  if isempty(segments)
    lines = out;
    return;
  end
  lines = {};
  at = 1;
  for s = 1:numel(segments)
    trimmed = regexprep(out(at:end), '^\s+', '');
    hit = find(strncmp(trimmed, segments(s).text, numel(segments(s).text)), 1);
    if isempty(hit)
      error('doc_excerpts:noSegment', 'no line starting with "%s" in the output (after line %d)', ...
            segments(s).text, at - 1);
    end
    start = at + hit - 1;
    stop = start + segments(s).count - 1;
    if stop > numel(out)
      error('doc_excerpts:noSegment', 'the output ends %d line(s) into the segment "%s" of %d', ...
            numel(out) - start + 1, segments(s).text, segments(s).count);
    end
    if s > 1 && start > at
      lines{end + 1} = '...'; %#ok<AGROW>
    end
    lines = [lines, out(start:stop)]; %#ok<AGROW>
    at = stop + 1;
  end
end

function lines = mask_timings(lines)
  % Durations ("5.1 s", "0.0159 s", "1.0 min"), the speed-up of screening
  % and the sentence that reports it: they change from run to run, and
  % nothing else may.
  % (Octave drops the tokens of groups that match nothing: only the unit
  % is captured.)
  lines = regexprep(lines, '(?:\d+\.?\d*|\.\d+)(?:e[-+]?\d+)? (s|min)\>', '<t> $1');
  lines = regexprep(lines, '\((?:\d+\.?\d*x (?:faster|slower)|no measurable difference)\)', '(<speed>)');
  lines = regexprep(lines, 'Screening (?:saved|took|made) .*$', 'Screening <timing>');
end

function out = run_program(program, examples, moduleDir, sourceDir, work, workers)
  addpath(fullfile(sourceDir, 'toolbox'), fullfile(sourceDir, 'examples'));
  addpath(moduleDir);
  switch program
    case 'joint_estimation_demo'
      text = evalc('joint_estimation_demo(work, ''parallel'', workers, ''figure'', false);');
    case 'leukemia_demo'
      if exist(fullfile(moduleDir, 'leukemia', 'header.txt'), 'file') ~= 2
        out = {};
        return;
      end
      % Four BLAS threads unless the caller chose, as make demo-leukemia runs it.
      if isempty(getenv('OPENBLAS_NUM_THREADS'))
        caller = blasthreads(4);
        restore = onCleanup(@() blasthreads(caller));
      end
      text = evalc('leukemia_demo(work, ''dataDir'', fullfile(moduleDir, ''leukemia''), ''figures'', false);');
    otherwise
      if ~isfield(examples, program)
        error('doc_excerpts:noProgram', 'no program or <!-- example: %s --> block named %s', program, program);
      end
      folder = fullfile(work, program);
      if exist(folder, 'dir') ~= 7
        mkdir(folder);
      end
      here = pwd();
      back = onCleanup(@() cd(here));
      cd(folder);
      text = run_example(examples.(program));
  end
  % A stage that runs longer than two seconds (a busy machine) draws a
  % progress line, rewritten in place with carriage returns and ended by a
  % newline: it is the terminal's, not the program's output.
  text = regexprep(text, '(\r[^\r\n]*)+\n', '');
  out = strsplit(regexprep(text, '\n$', ''), "\n", 'CollapseDelimiters', false);
end

function text = run_example(example_code__)
  % A workspace of its own, as a user's session would give it.
  text = evalc(example_code__);
end

function update(moduleDir, sourceDir, work, workers)
  [E, examples] = find_excerpts(sourceDir);
  if isempty(E)
    fprintf('no excerpts found\n');
    return;
  end
  if exist(work, 'dir') ~= 7
    mkdir(work);
  end
  outputs = struct();
  for program = unique({E.program})
    fprintf('running %s ...\n', program{1});
    outputs.(program{1}) = run_program(program{1}, examples, moduleDir, sourceDir, work, workers);
  end
  for file = unique({E.file})
    here = E(strcmp({E.file}, file{1}));
    text = strsplit(fileread(file{1}), "\n", 'CollapseDelimiters', false);
    % Bottom up, so that the line numbers of the blocks above stay right.
    [~, order] = sort([here.first], 'descend');
    for x = here(order)
      out = outputs.(x.program);
      if isempty(out)
        fprintf('%s:%d: left as it is (%s needs the data of make demo-leukemia)\n', x.file, x.line, ...
                x.program);
        continue;
      end
      text = [text(1:x.first - 1), select_lines(out, x.segments), text(x.last:end)];
      fprintf('%s:%d: %s\n', x.file, x.line, x.program);
    end
    write_text(file{1}, strjoin(text, "\n"));
  end
  png = fullfile(work, 'quickstart', 'network.png');
  if isfield(outputs, 'quickstart') && exist(png, 'file') == 2
    copyfile(png, fullfile(sourceDir, 'docs', 'quickstart_network.png'));
    fprintf('%s\n', fullfile(sourceDir, 'docs', 'quickstart_network.png'));
  end
end

function write_text(file, text)
  fid = fopen(file, 'w');
  if fid < 0
    error('doc_excerpts:cannotWrite', 'cannot write %s', file);
  end
  fwrite(fid, text);
  fclose(fid);
end
