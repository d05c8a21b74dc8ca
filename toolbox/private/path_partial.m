function path_partial(action, varargin)
% PATH_PARTIAL  The finished points of a running path, kept for a Ctrl-C.
%
%   PATH_PARTIAL('start', FN, CRITERION) begins a path.
%   PATH_PARTIAL('point', lambda1, lambda2, FIT, SCORES) records a finished
%   grid point with its scores (PATH_CRITERIA).
%   PATH_PARTIAL('selection', STEP, lambda1, lambda2, INSTABILITY, FITS)
%   records a finished point of stability selection (PATH_STABILITY): its
%   step ('A', 'B' or 'C'), weights, instability and the half-sample fits
%   made so far.
%   PATH_PARTIAL('folder', FOLDER) while parallel workers walk the
%   selection: they write its finished points to FOLDER/points.txt, which
%   is read back here (PATH_PARTIAL('folder', '') when they are done).
%   PATH_PARTIAL('open'), PATH_PARTIAL('close') around the points of a
%   column (PATH_POINTS) and around the selection.
%   PATH_PARTIAL('done') the path has returned: nothing to keep.
%   PATH_PARTIAL('keep') (the column's onCleanup): when a column is open, the
%   path was interrupted or failed, and the finished points go into the variable
%   <FN>_partial of the base workspace, with a line that says so: a struct
%   with, per finished point in fitting order, lambda1, lambda2, aic, bic,
%   ebic, loglik, df, edges (points-by-K), iterations and converged; last,
%   the last finished fit (a 'Start' for FUSED_PRECISION); and best, the
%   finished fit of least CRITERION; and selection, the finished points of
%   stability selection in the order made (step, lambda1, lambda2,
%   instability, fits).
%   Points finished on parallel workers stay on the workers.
  persistent state
  switch action
    case 'start'
      state = struct('fn', varargin{1}, 'criterion', varargin{2}, 'running', true, 'open', false, ...
                     'points', struct('lambda1', {}, 'lambda2', {}, 'aic', {}, 'bic', {}, 'ebic', {}, ...
                                      'loglik', {}, 'df', {}, 'edges', {}, 'iterations', {}, ...
                                      'converged', {}), ...
                     'last', [], 'best', [], 'bestValue', Inf, ...
                     'selection', struct('step', {}, 'lambda1', {}, 'lambda2', {}, 'instability', {}, ...
                                         'fits', {}), 'folder', '', 'phase', '');
    case 'folder'
      if isempty(state)
        return;
      end
      state = read_folder(state);
      state.folder = varargin{1};
    case 'selection'
      if isempty(state) || ~state.running
        return;
      end
      [step, lambda1, lambda2, instability, fits] = varargin{:};
      state.selection(end + 1) = struct('step', step, 'lambda1', lambda1, 'lambda2', lambda2, ...
                                        'instability', instability, 'fits', fits);
    case 'point'
      if isempty(state) || ~state.running
        return;  % a worker's copy, or no path running
      end
      [lambda1, lambda2, fit, scores] = varargin{:};
      state.points(end + 1) = struct('lambda1', lambda1, 'lambda2', lambda2, 'aic', scores.aic, ...
                                     'bic', scores.bic, 'ebic', scores.ebic, 'loglik', scores.loglik, ...
                                     'df', scores.df, 'edges', fit.edges, 'iterations', fit.iterations, ...
                                     'converged', fit.converged);
      state.last = fit;
      if scores.(state.criterion) < state.bestValue
        state.bestValue = scores.(state.criterion);
        state.best = fit;
      end
    case {'open', 'close'}
      if ~isempty(state)
        state.open = strcmp(action, 'open');
        % What runs: the selection's guard names it, a column of points
        % is the full data.
        state.phase = 'the full data''s fits';
        if numel(varargin) > 0
          state.phase = varargin{1};
        end
      end
    case 'done'
      state = [];
    case 'keep'
      if isempty(state) || ~state.running || ~state.open
        return;
      end
      state = read_folder(state);
      p = state.points;
      partial = struct('lambda1', [p.lambda1], 'lambda2', [p.lambda2], 'aic', [p.aic], 'bic', [p.bic], ...
                       'ebic', [p.ebic], 'loglik', [p.loglik], 'df', [p.df], ...
                       'edges', reshape([p.edges], [], numel(p)).', 'iterations', [p.iterations], ...
                       'converged', [p.converged], 'last', state.last, 'best', state.best);
      q = state.selection;
      partial.selection = struct('step', {{q.step}}, 'lambda1', [q.lambda1], 'lambda2', [q.lambda2], ...
                                 'instability', [q.instability], 'fits', [q.fits]);
      fn = state.fn;
      phase = state.phase;
      name = [fn '_partial'];
      state = [];
      assignin('base', name, partial);
      if isempty(q)
        fprintf('%s: stopped after %d finished point(s); they are in the variable %s\n', fn, numel(p), name);
      else
        fprintf(['%s: stopped in %s, after %d finished point(s) of the stability selection (%d half-sample ' ...
                 'fits, its last in step %s) and %d of the full data; they are in the variable %s\n'], ...
                fn, phase, numel(q), q(end).fits, q(end).step, numel(p), name);
      end
  end
end

function state = read_folder(state)
  % The points the workers wrote, one line each: step lambda1 lambda2
  % instability fits.
  if isempty(state.folder)
    return;
  end
  fid = fopen(fullfile(state.folder, 'points.txt'), 'r');
  if fid < 0
    return;
  end
  rows = textscan(fid, '%s %f %f %f %f');
  fclose(fid);
  for r = 1:numel(rows{1})
    state.selection(end + 1) = struct('step', rows{1}{r}, 'lambda1', rows{2}(r), 'lambda2', rows{3}(r), ...
                                      'instability', rows{4}(r), 'fits', rows{5}(r));
  end
  state.folder = '';
end
