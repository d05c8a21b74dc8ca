function outs = selection_runs(fn, inputs, opts)
% SELECTION_RUNS  SELECTION_WORKER on every resampled data set of INPUTS.
%
%   OUTS = SELECTION_RUNS(FN, INPUTS, OPTS): one after another, or with
%   'Parallel', N > 1 on N workers (one data set each, their BLAS threads
%   shared out as for the path's columns). With cluster connections the
%   data sets are fitted here, one after another.
  workers = opts.Parallel;
  if opts.Verbose
    fprintf('%s: %d resampled data sets, %d fits each\n', fn, numel(inputs), numel(inputs{1}.lambda1s));
  end
  if isnumeric(workers) && workers > 1 && numel(inputs) > 1
    threads = blas_threads('workers', workers);
    work = @selection_worker;
    outs = parallel_map(fn, @(in) work(in, fn, opts, threads), inputs, min(workers, numel(inputs)));
  else
    outs = cell(size(inputs));
    for r = 1:numel(inputs)
      outs{r} = selection_worker(inputs{r}, fn, opts, 0);
    end
  end
end
