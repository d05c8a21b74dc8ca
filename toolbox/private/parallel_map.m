function output = parallel_map(fn, job, input, workers)
% PARALLEL_MAP  OUTPUT{j} = JOB(INPUT{j}) on WORKERS workers.
%
%   Octave runs the jobs with parcellfun of the parallel package (FN:noParallel
%   when it is missing), MATLAB with parfor on the current parallel pool. A
%   job's error is raised here with its own identifier and message, as a
%   serial run would raise it. In Octave the workers are forked and cannot
%   call a subfunction through a handle: JOB must call functions of their own
%   files.
%
%   Ctrl-C: a terminal sends it to the workers too. Each interrupted worker
%   stops within a second and marks it (WORKER_CALL); the package then fails
%   to receive a result, and that failure is raised here as Octave's own
%   interrupt, as in a serial run. A worker that ended without a result for
%   any other reason gives FN:workerFailed, and so does a SIGINT sent to
%   this process alone, which the package turns into a failed receive once
%   the next result arrives. Either way the package's workers are ended
%   first (PARCELLFUN_SET_NPROC(0)): none is left computing or unreaped.
  if exist('OCTAVE_VERSION', 'builtin')
    if isempty(which('parcellfun'))
      try
        pkg('load', 'parallel');
      catch
        error([fn ':noParallel'], ['''Parallel'' needs Octave''s parallel package, which is ' ...
               'not installed: install it (Debian: apt-get install octave-parallel) or pass ''Parallel'', 1.']);
      end
    end
    marks = tempname();
    mkdir(marks);
    % A worker that is between jobs when a terminal's Ctrl-C arrives ends
    % without a mark, and the package reports a failed send or receive: a
    % watcher in this process group, which the same Ctrl-C ends, tells that
    % from a worker that died of something else.
    watcher = start_watcher();
    cleanup = onCleanup(@() remove_marks(marks, watcher)); %#ok<NASGU>
    call = @worker_call;
    try
      output = parcellfun(workers, @(in) call(job, in, marks), input, 'UniformOutput', false, ...
                          'VerboseLevel', 0, 'ErrorHandler', @(e, varargin) {false, e});
    catch err
      interrupted = numel(dir(marks)) > 2 || watcher_ended(watcher);
      % The package's pool has lost a worker: the others may still be
      % computing (to their job's end, minutes at large p) and the lost
      % ones wait to be reaped. End them all; the next call starts a pool.
      end_pool();
      if interrupted
        raise_interrupt();
      end
      % Also what a SIGINT sent to this process alone (kill, not a terminal's
      % Ctrl-C) gives: the package takes it while it waits for a result and
      % reports a failed receive, once the next result arrives.
      error([fn ':workerFailed'], ['a parallel worker ended without returning its result, or this ' ...
             'session alone was interrupted (%s); pass ''Parallel'', 1 to solve here.'], err.message);
    end
    for j = 1:numel(output)
      if ~output{j}{1}
        error(output{j}{2});
      end
      output{j} = output{j}{2};
    end
  else
    output = cell(size(input));
    parfor (j = 1:numel(input), workers)
      output{j} = job(input{j});
    end
  end
end

function end_pool()
  try
    parcellfun_set_nproc(0);
  catch
    % Nothing more to end: the failure itself is what the caller needs.
  end
end

function raise_interrupt()
  % Octave's own Ctrl-C, taken at its next check (pause makes one at once).
  kill(getpid(), 2);
  pause(1);
end

function remove_marks(marks, watcher)
  confirm_recursive_rmdir(false, 'local');
  rmdir(marks, 's');
  if watcher > 0
    kill(watcher, 9);
    waitpid(watcher);
  end
end

function pid = start_watcher()
  % A child of this session (started as Octave starts a command in the
  % background, so that it is reaped here), which leaves within a second of
  % the session's end.
  pid = 0;
  if isempty(file_in_path(getenv('PATH'), 'perl'))
    return;
  end
  try
    pid = system(sprintf(['exec perl -e ''$SIG{INT} = "DEFAULT"; while (kill(0, %d)) { sleep 1 }'' ' ...
                          '> /dev/null 2>&1'], getpid()), false, 'async');
  catch
    pid = 0;
  end
  if ~(pid > 0)
    pid = 0;
  end
end

function tf = watcher_ended(pid)
  tf = false;
  if pid > 0
    pause(0.05);
    [done, status] = waitpid(pid, WNOHANG);
    tf = done == pid && WIFSIGNALED(status) && WTERMSIG(status) == 2;
  end
end
