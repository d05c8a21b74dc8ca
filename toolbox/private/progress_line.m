function clock = progress_line(clock, force, varargin)
% PROGRESS_LINE  Print a progress line at most about once a second.
%
%   CLOCK = PROGRESS_LINE(CLOCK, FORCE, FORMAT, ...) prints the line when
%   CLOCK.on is true and either FORCE is true or a second has passed since
%   the last line; CLOCK.last holds that time (from tic). The output is
%   flushed, so a long solve shows its progress as it goes.

  if ~clock.on
    return;
  end
  if ~force && toc(clock.last) < 1
    return;
  end
  % One write of the whole line: parallel workers share the terminal, and
  % Octave writes each conversion of a format on its own.
  fprintf('%s', sprintf(varargin{:}));
  if exist('OCTAVE_VERSION', 'builtin')
    fflush(stdout);
  else
    drawnow('update');
  end
  clock.last = tic;
end
