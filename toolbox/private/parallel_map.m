function output = parallel_map(fn, job, input, workers)
% PARALLEL_MAP  OUTPUT{j} = JOB(INPUT{j}) on WORKERS workers.
%
%   Octave runs the jobs with parcellfun of the parallel package (FN:noParallel
%   when it is missing), MATLAB with parfor on the current parallel pool. A
%   job's error is raised here, as a serial run would raise it. In Octave the
%   workers are forked and cannot call a subfunction through a handle: JOB
%   must call functions of their own files.
  if exist('OCTAVE_VERSION', 'builtin')
    if isempty(which('parcellfun'))
      try
        pkg('load', 'parallel');
      catch
        error([fn ':noParallel'], ['''Parallel'' needs Octave''s parallel package, which is ' ...
               'not installed: install it (Debian: apt-get install octave-parallel) or pass ''Parallel'', 1.']);
      end
    end
    output = parcellfun(workers, job, input, 'UniformOutput', false, 'VerboseLevel', 0, ...
                        'ErrorHandler', @(e, varargin) struct('failed', e));
    for j = 1:numel(output)
      if isstruct(output{j}) && isfield(output{j}, 'failed')
        error(struct('message', output{j}.failed.message, 'identifier', output{j}.failed.identifier));
      end
    end
  else
    output = cell(size(input));
    parfor (j = 1:numel(input), workers)
      output{j} = job(input{j});
    end
  end
end
