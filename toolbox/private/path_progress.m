function clock = path_progress(action, clock, varargin)
% PATH_PROGRESS  The progress of a path or a selection: one updating line per stage.
%
%   CLOCK = PATH_PROGRESS('start', FN, VERBOSE) begins.
%   CLOCK = PATH_PROGRESS('stage', CLOCK, NAME, TOTAL) begins a stage of
%   TOTAL points (NaN when the stage stops at a bound it cannot foresee).
%   CLOCK = PATH_PROGRESS('point', CLOCK, SECONDS, LABEL, LEFT) a point of
%   the stage is done, in SECONDS; LEFT is the caller's estimate of the
%   stage's seconds left (NaN or left out: from TOTAL and the points' times).
%   CLOCK = PATH_PROGRESS('tick', CLOCK, FRACTION, LABEL, LEFT) within a
%   point; LEFT (left out: the last estimate stands) is the caller's
%   estimate again, or a function that gives it, called only when the line
%   is shown.
%   CLOCK = PATH_PROGRESS('end', CLOCK) ends the stage's line.
%
%   Without Verbose a stage says nothing for its first two seconds; then
%   one line, rewritten in place (a carriage return) at most once a second,
%   says the stage, the point it is at and the time the stage has left,
%   and a newline ends it when the stage does. With Verbose every point
%   gets a line of its own. The time left is the caller's estimate at the
%   last point done, less the time since; without one it takes the next
%   points to cost as the last did, growing as the last two grew (a factor
%   of 1 to 3 per point: the points get denser as the weights fall).
  switch action
    case 'start'
      clock = struct('fn', clock, 'verbose', varargin{1}, 'started', tic, 'stage', '', ...
                     'stageStarted', tic, 'total', NaN, 'done', 0, 'times', [], 'last', tic, ...
                     'open', false, 'text', '', 'columns', {{}}, 'estimate', NaN, 'estimateAt', tic, ...
                     'pending', []);
    case 'stage'
      clock = path_progress('end', clock);
      [clock.stage, clock.total] = deal(varargin{1:2});
      clock.stageStarted = tic;
      clock.done = 0;
      clock.times = [];
      clock.columns = {};
      clock.estimate = NaN;
      clock.pending = [];
    case 'tick'
      if numel(varargin) > 2
        clock.pending = varargin{3};
      end
      clock = show(clock, sprintf('%s, %s (%.0f%% of its half-samples)', clock.stage, varargin{2}, ...
                                  100 * varargin{1}), false);
    case 'point'
      [seconds, label] = deal(varargin{1:2});
      left = NaN;
      if numel(varargin) > 2
        left = varargin{3};
      end
      clock.done = clock.done + 1;
      clock.times(end + 1) = seconds;
      if isnan(left) && isfinite(clock.total)
        left = time_left(clock.times, max(0, clock.total - clock.done));
      end
      clock.estimate = left;
      clock.estimateAt = tic;
      clock.pending = [];
      clock = show(clock, sprintf('%s, %s', clock.stage, label), clock.verbose);
    case 'end'
      if clock.open
        fprintf('\n');
        flush();
      end
      clock.open = false;
  end
end

function clock = show(clock, text, force)
  % In place after the stage's first two seconds, at most once a second;
  % with Verbose a line per point. The stage's time left is the last
  % estimate less the time since it was made.
  if clock.verbose
    if force
      fprintf('%s: %s (%.1f s)\n', clock.fn, estimated(clock, text), toc(clock.started));
      flush();
    end
    return;
  end
  if toc(clock.stageStarted) < 2 || toc(clock.last) < 1
    return;
  end
  if ~isempty(clock.pending)
    left = clock.pending;
    if isa(left, 'function_handle')
      left = left();
    end
    clock.estimate = left;
    clock.estimateAt = tic;
    clock.pending = [];
  end
  text = estimated(clock, text);
  line = sprintf('%s: %s (%.0f s)', clock.fn, text, toc(clock.started));
  pad = max(0, numel(clock.text) - numel(line));
  fprintf('\r%s%s', line, blanks(pad));
  flush();
  clock.text = line;
  clock.open = true;
  clock.last = tic;
end

function text = estimated(clock, text)
  if isfinite(clock.estimate)
    text = sprintf('%s; about %s left in this stage', text, ...
                   duration_text(max(0, clock.estimate - toc(clock.estimateAt))));
  end
end

function t = time_left(times, left)
  growth = 1;
  if numel(times) >= 2 && times(end - 1) > 0
    growth = min(3, max(1, times(end) / times(end - 1)));
  end
  t = sum(times(end) * growth .^ (1:left));
end

function t = duration_text(seconds)
  if seconds < 60
    t = sprintf('%.0f s', seconds);
  elseif seconds < 3600
    t = sprintf('%.1f min', seconds / 60);
  else
    t = sprintf('%.1f h', seconds / 3600);
  end
end

function flush()
  if exist('OCTAVE_VERSION', 'builtin')
    fflush(stdout);
  else
    drawnow('update');
  end
end
